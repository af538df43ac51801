// The local endpoints of kxhost's own connections to the servers. A redirect rule that does not
// exempt them (no --mark, or a rule without its exemption), or an --upstream that is kxhost
// itself, hands such a connection back to kxhost, which would relay it again, and again: one
// client connection becoming thousands a second. A connection from one of these endpoints is
// recognised and refused instead. Every function may be called from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "KxPlatform.h"

class OwnUpstreams {
public:
    // Connection's upstream socket is about to connect; handle: the host's own handle on it
    // (HostPlatform::BytesHandle; INVALID_SOCKET: not known), open until Remove or the next Add
    // for the connection, which replaces it.
    void Add(uint32_t connection, SOCKET handle);
    // Lets go of connection's handle; it may be closed once this returns.
    void Remove(uint32_t connection);
    // True when peer (a connecting client's address) is the local end of one of the upstream
    // connections held. An IPv4 address mapped into IPv6 counts as the IPv4 one.
    bool Contains(const sockaddr* peer, int length);

private:
    struct Entry {
        SOCKET handle = INVALID_SOCKET;
        bool bBound = false; // local holds the endpoint (the system binds at the connect)
        sockaddr_storage local{};
    };

    std::mutex m_lock;
    std::map<uint32_t, Entry> m_entries;
};
