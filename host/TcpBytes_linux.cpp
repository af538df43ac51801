#include "TcpBytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

bool TcpBytes(int fd, uint64_t& received, uint64_t& acked) {
    struct tcp_info info;
    memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // An older kernel fills less of the record than these fields need.
    if (length < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return false;
    received = info.tcpi_bytes_received;
    acked = info.tcpi_bytes_acked;
    return true;
}
