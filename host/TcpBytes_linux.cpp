#include "TcpBytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace {
// tcpi_state's values (the kernel's TCP states; the C library's header that names them clashes
// with the kernel's tcp_info).
enum : uint8_t { kFinWait2 = 5, kTimeWait = 6, kClose = 7, kCloseWait = 8, kLastAck = 9, kClosing = 11 };

// The socket's tcp_info; false when the call fails or an older kernel fills fewer than `needed`
// bytes of the record.
bool ReadTcpInfo(int fd, struct tcp_info& info, size_t needed) {
    memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= needed;
}
} // namespace

bool TcpBytes(int fd, uint64_t& received, uint64_t& acked) {
    struct tcp_info info;
    if (!ReadTcpInfo(fd, info, offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return false;
    // The kernel counts sequence numbers, and a FIN takes one: the peer's FIN in received once it
    // arrived, ours in acked once it was acknowledged. Only data counts here. (A connection that
    // ended in a reset also ends in TCP_CLOSE, and reads one byte short.)
    const uint8_t state = info.tcpi_state;
    const bool finReceived =
        state == kCloseWait || state == kLastAck || state == kClosing || state == kTimeWait || state == kClose;
    const bool finAcked = state == kFinWait2 || state == kTimeWait || state == kClose;
    received = info.tcpi_bytes_received - (finReceived && info.tcpi_bytes_received > 0 ? 1 : 0);
    acked = info.tcpi_bytes_acked - (finAcked && info.tcpi_bytes_acked > 0 ? 1 : 0);
    return true;
}

bool TcpConnectState(int fd, bool& connected, bool& answered) {
    struct tcp_info info;
    if (!ReadTcpInfo(fd, info, offsetof(struct tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in))
        return false;
    // The SYN-ACK gives the first round-trip sample; a refused SYN gets a reset and no sample.
    connected = info.tcpi_rtt != 0 || info.tcpi_bytes_received != 0 || info.tcpi_bytes_acked != 0;
    answered = info.tcpi_segs_in != 0;
    return true;
}

bool TcpIdle(int fd, uint64_t& idle) {
    struct tcp_info info;
    if (!ReadTcpInfo(fd, info, offsetof(struct tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv))
        return false;
    idle = info.tcpi_last_data_sent < info.tcpi_last_data_recv ? info.tcpi_last_data_sent : info.tcpi_last_data_recv;
    return true;
}

bool TcpRetransmitted(int fd, bool& retransmitted) {
    struct tcp_info info;
    if (!ReadTcpInfo(fd, info, offsetof(struct tcp_info, tcpi_total_retrans) + sizeof info.tcpi_total_retrans))
        return false;
    retransmitted = info.tcpi_total_retrans != 0 || info.tcpi_retransmits != 0;
    return true;
}
