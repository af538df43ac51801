#include "OwnUpstreams.h"

#include <cstring>

namespace {

// address as IPv4 when it is an IPv4 address mapped into IPv6; false for anything but IPv4 and
// IPv6.
bool Normalise(const sockaddr* address, int length, sockaddr_storage& out) {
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

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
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

} // namespace

void OwnUpstreams::Add(uint32_t connection, SOCKET handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (handle == INVALID_SOCKET) {
        m_entries.erase(connection);
        return;
    }
    Entry& entry = m_entries[connection];
    entry = Entry();
    entry.handle = handle;
}

void OwnUpstreams::Remove(uint32_t connection) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(connection);
}

bool OwnUpstreams::Contains(const sockaddr* peer, int peerLength, const sockaddr* destination, int destinationLength) {
    sockaddr_storage from;
    sockaddr_storage to;
    if (!Normalise(peer, peerLength, from) || !Normalise(destination, destinationLength, to))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& item : m_entries) {
        Entry& entry = item.second;
        if (!entry.bKnown) {
            // Asked once it is connected, then kept: its ends do not change. One still connecting
            // cannot be the client here, whose connection kxhost has accepted.
            sockaddr_storage local;
            sockaddr_storage remote;
            int localLength = sizeof local;
            int remoteLength = sizeof remote;
            if (getpeername(entry.handle, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
                getsockname(entry.handle, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
                !Normalise(reinterpret_cast<const sockaddr*>(&local), localLength, entry.local) ||
                !Normalise(reinterpret_cast<const sockaddr*>(&remote), remoteLength, entry.remote))
                continue;
            entry.bKnown = true;
        }
        if (SameEndpoint(entry.local, from) && SameEndpoint(entry.remote, to))
            return true;
    }
    return false;
}
