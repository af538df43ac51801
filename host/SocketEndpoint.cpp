#include "SocketEndpoint.h"

#include <cstring>

bool SocketEndpoint::Unmapped(const sockaddr* address, int length, sockaddr_storage& out) {
    memset(&out, 0, sizeof out);
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        memcpy(&out, address, sizeof(sockaddr_in));
        return true;
    }
    if (address->sa_family != AF_INET6 || length < static_cast<int>(sizeof(sockaddr_in6)))
        return false;
    const sockaddr_in6& v6 = *reinterpret_cast<const sockaddr_in6*>(address);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(&v6.sin6_addr, kMapped, sizeof kMapped) == 0) {
        sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(out);
        v4.sin_family = AF_INET;
        v4.sin_port = v6.sin6_port;
        memcpy(&v4.sin_addr, reinterpret_cast<const unsigned char*>(&v6.sin6_addr) + 12, 4);
        return true;
    }
    sockaddr_in6& copy = reinterpret_cast<sockaddr_in6&>(out);
    copy.sin6_family = AF_INET6;
    copy.sin6_port = v6.sin6_port;
    copy.sin6_addr = v6.sin6_addr;
    return true;
}

bool SocketEndpoint::Same(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const sockaddr_in& x = reinterpret_cast<const sockaddr_in&>(a);
        const sockaddr_in& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && memcmp(&x.sin_addr, &y.sin_addr, sizeof x.sin_addr) == 0;
    }
    const sockaddr_in6& x = reinterpret_cast<const sockaddr_in6&>(a);
    const sockaddr_in6& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}
