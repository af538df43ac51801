// The PROXY protocol header (version 1, text, and version 2, binary) that a balancer in front
// (HAProxy's send-proxy and send-proxy-v2) sends before a connection's own bytes: the client's
// address and the address the client connected to. Only the header's own bytes are taken from the
// socket; what follows is the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KxPlatform.h"
#include "YmsgByteView.h"

class ProxyHeader {
public:
    // The longest version 1 header (CR LF included), and the fixed part of version 2.
    static constexpr size_t kMaxTextBytes = 107;
    static constexpr size_t kBinaryHeadBytes = 16;

    struct Addresses {
        // False for a balancer's own connection (a health check: version 2 LOCAL, version 1
        // UNKNOWN) and for families other than TCP over IPv4 and IPv6: the connection's own
        // addresses stand.
        bool bKnown = false;
        sockaddr_storage source{};
        int nSourceLength = 0;
        sockaddr_storage destination{};
        int nDestinationLength = 0;
    };

    // header: one whole header as Receive collects it (version 1 up to and with its CR LF,
    // version 2 its 16 bytes and the length they state). False with a reason when it is not
    // a valid header.
    static bool Parse(CYmsgByteView header, Addresses& out, std::string& error);

    // Reads one header from s, a blocking connected socket, within timeoutMs, taking no byte
    // past it, and parses it. False with a reason (the connection should be closed then).
    static bool Receive(SOCKET s, unsigned timeoutMs, Addresses& out, std::string& error);

private:
    static bool ParseText(const std::string& line, Addresses& out, std::string& error);
    static bool ParseBinary(CYmsgByteView header, Addresses& out, std::string& error);
};
