// An IPv4 or IPv6 socket endpoint (address and port) as kxhost compares them: an IPv4 address
// mapped into IPv6 (what a dual-stack listener sees) is the IPv4 one, and only the family, the
// address and the port count (never the lengths, flow labels or scopes that the calls leave).
#pragma once

#include "KxPlatform.h"

class SocketEndpoint {
public:
    // address[0, length) into out, a mapped IPv4 address as IPv4, the rest of out zero. False for
    // any family but IPv4 and IPv6, or a length too short for its family.
    static bool Unmapped(const sockaddr* address, int length, sockaddr_storage& out);
    // The same family, address and port (both as Unmapped leaves them, or of one family).
    static bool Same(const sockaddr_storage& a, const sockaddr_storage& b);
};
