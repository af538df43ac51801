// The endpoints of kxhost's own connections to the servers. A redirect rule that does not exempt
// them (no --mark, or a rule without its exemption), or an --upstream that is kxhost itself, hands
// such a connection back to kxhost, which would relay it again, and again: one client connection
// becoming thousands a second. Such a connection is recognised by both its ends and refused
// instead. (Its source alone is not enough: Linux gives one local port to several connections
// when their destinations differ, a client's to kxhost and kxhost's to a server among them.)
// Every function may be called from several threads at once.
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
    // True when a client's connection from peer to destination (where it was headed: its original
    // destination when redirected) is one of the upstream connections held, seen from its other
    // end. An IPv4 address mapped into IPv6 counts as the IPv4 one.
    bool Contains(const sockaddr* peer, int peerLength, const sockaddr* destination, int destinationLength);

private:
    struct Entry {
        SOCKET handle = INVALID_SOCKET;
        bool bKnown = false; // local and remote hold the ends (known once it connected)
        sockaddr_storage local{};
        sockaddr_storage remote{};
    };

    std::mutex m_lock;
    std::map<uint32_t, Entry> m_entries;
};
