#include "OwnUpstreams.h"

#include <cstring>

#include "SocketEndpoint.h"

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
    if (!SocketEndpoint::Unmapped(peer, peerLength, from) ||
        !SocketEndpoint::Unmapped(destination, destinationLength, to))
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
                !SocketEndpoint::Unmapped(reinterpret_cast<const sockaddr*>(&local), localLength, entry.local) ||
                !SocketEndpoint::Unmapped(reinterpret_cast<const sockaddr*>(&remote), remoteLength, entry.remote))
                continue;
            entry.bKnown = true;
        }
        if (SocketEndpoint::Same(entry.local, from) && SocketEndpoint::Same(entry.remote, to))
            return true;
    }
    return false;
}
