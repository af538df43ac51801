#include "ProxyHeader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint8_t kBinarySignature[12] = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
const char kTextSignature[] = "PROXY ";
constexpr size_t kTextSignatureBytes = 6;

// A numeric address and port into address; false when either is not one of family's.
bool NumericAddress(const std::string& host, const std::string& port, int family, sockaddr_storage& address,
                    int& length) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        (port.size() > 1 && port[0] == '0') || std::stoul(port) > 65535)
        return false;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || result == nullptr)
        return false;
    const bool fits = result->ai_addrlen <= sizeof address;
    if (fits) {
        memset(&address, 0, sizeof address);
        memcpy(&address, result->ai_addr, result->ai_addrlen);
        length = static_cast<int>(result->ai_addrlen);
    }
    freeaddrinfo(result);
    return fits;
}

// Waits until s is readable or the deadline passes; false then.
bool WaitReadable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait;
    wait.tv_sec = static_cast<long>(left / 1000);
    wait.tv_usec = static_cast<long>(left % 1000) * 1000;
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

// Exactly count bytes from s into out (appended) before the deadline.
bool ReceiveExactly(SOCKET s, size_t count, std::chrono::steady_clock::time_point deadline, std::vector<uint8_t>& out,
                    std::string& error) {
    const size_t start = out.size();
    out.resize(start + count);
    size_t got = 0;
    while (got < count) {
        if (!WaitReadable(s, deadline)) {
            error = "no whole PROXY header in time";
            return false;
        }
        const int n = recv(s, reinterpret_cast<char*>(out.data() + start + got), static_cast<int>(count - got), 0);
        if (n <= 0) {
            error = n == 0 ? "closed before its PROXY header was whole" : "receive failed before the PROXY header";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 40)) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

bool ProxyHeader::Parse(CYmsgByteView header, Addresses& out, std::string& error) {
    if (header.Matches(0, kBinarySignature, sizeof kBinarySignature))
        return ParseBinary(header, out, error);
    if (header.Matches(0, kTextSignature, kTextSignatureBytes)) {
        std::string line(reinterpret_cast<const char*>(header.Data()), header.Size());
        if (line.size() < 2 || line.size() > kMaxTextBytes || line.compare(line.size() - 2, 2, "\r\n") != 0) {
            error = "PROXY header without its CR LF within " + std::to_string(kMaxTextBytes) + " bytes";
            return false;
        }
        return ParseText(line.substr(0, line.size() - 2), out, error);
    }
    error = "no PROXY header (the connection starts with '" +
            Printable(std::string(reinterpret_cast<const char*>(header.Data()), header.Size())) + "')";
    return false;
}

bool ProxyHeader::ParseText(const std::string& line, Addresses& out, std::string& error) {
    // "PROXY TCP4 SRC DST SPORT DPORT", single spaces; "PROXY UNKNOWN" with anything after it.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    out = Addresses();
    if (fields.size() >= 2 && fields[1] == "UNKNOWN")
        return true;
    const int family = fields.size() >= 2 && fields[1] == "TCP4"   ? AF_INET
                       : fields.size() >= 2 && fields[1] == "TCP6" ? AF_INET6
                                                                   : AF_UNSPEC;
    if (family == AF_UNSPEC || fields.size() != 6) {
        error = "bad PROXY header '" + Printable(line) + "' (expected PROXY TCP4|TCP6 SRC DST SPORT DPORT)";
        return false;
    }
    if (!NumericAddress(fields[2], fields[4], family, out.source, out.nSourceLength) ||
        !NumericAddress(fields[3], fields[5], family, out.destination, out.nDestinationLength)) {
        error = "bad address in PROXY header '" + Printable(line) + "'";
        return false;
    }
    out.bKnown = true;
    return true;
}

bool ProxyHeader::ParseBinary(CYmsgByteView header, Addresses& out, std::string& error) {
    uint8_t versionCommand = 0;
    uint8_t family = 0;
    uint16_t length = 0;
    if (!header.GetU8(12, &versionCommand) || !header.GetU8(13, &family) || !header.GetU16BE(14, &length) ||
        header.Size() != kBinaryHeadBytes + length) {
        error = "PROXY v2 header shorter than it says";
        return false;
    }
    const uint8_t command = versionCommand & 0x0f;
    if ((versionCommand >> 4) != 2 || command > 1) {
        error = "PROXY v2 header with version/command 0x" + std::to_string(versionCommand >> 4) + "/" +
                std::to_string(command) + " (expected 2, LOCAL or PROXY)";
        return false;
    }
    out = Addresses();
    // LOCAL: the balancer's own connection (a health check); the addresses are ignored.
    if (command == 0)
        return true;
    const CYmsgByteView block = header.Sub(kBinaryHeadBytes);
    if (family == 0x11) { // TCP over IPv4: source, destination, their ports
        sockaddr_in& source = reinterpret_cast<sockaddr_in&>(out.source);
        sockaddr_in& destination = reinterpret_cast<sockaddr_in&>(out.destination);
        uint16_t sourcePort = 0;
        uint16_t destinationPort = 0;
        if (!block.GetBytes(0, &source.sin_addr, 4) || !block.GetBytes(4, &destination.sin_addr, 4) ||
            !block.GetU16BE(8, &sourcePort) || !block.GetU16BE(10, &destinationPort)) {
            error = "PROXY v2 header too short for its IPv4 addresses";
            return false;
        }
        source.sin_family = destination.sin_family = AF_INET;
        source.sin_port = htons(sourcePort);
        destination.sin_port = htons(destinationPort);
        out.nSourceLength = out.nDestinationLength = sizeof(sockaddr_in);
    } else if (family == 0x21) { // TCP over IPv6
        sockaddr_in6& source = reinterpret_cast<sockaddr_in6&>(out.source);
        sockaddr_in6& destination = reinterpret_cast<sockaddr_in6&>(out.destination);
        uint16_t sourcePort = 0;
        uint16_t destinationPort = 0;
        if (!block.GetBytes(0, &source.sin6_addr, 16) || !block.GetBytes(16, &destination.sin6_addr, 16) ||
            !block.GetU16BE(32, &sourcePort) || !block.GetU16BE(34, &destinationPort)) {
            error = "PROXY v2 header too short for its IPv6 addresses";
            return false;
        }
        source.sin6_family = destination.sin6_family = AF_INET6;
        source.sin6_port = htons(sourcePort);
        destination.sin6_port = htons(destinationPort);
        out.nSourceLength = out.nDestinationLength = sizeof(sockaddr_in6);
    } else {
        // Unspecified, UDP or a local socket: nothing this host can connect to; the
        // connection's own addresses stand.
        return true;
    }
    out.bKnown = true;
    return true;
}

bool ProxyHeader::Receive(SOCKET s, unsigned timeoutMs, Addresses& out, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> header;
    // Six bytes tell the versions apart and are part of either (the shortest version 1 header,
    // "PROXY UNKNOWN\r\n", has 15). Taken one at a time: a connection that starts otherwise is
    // refused at its first wrong byte, not after a wait for bytes that may never come.
    auto prefixOf = [&header](const void* signature) { return memcmp(header.data(), signature, header.size()) == 0; };
    do {
        if (!ReceiveExactly(s, 1, deadline, header, error))
            return false;
    } while (header.size() < kTextSignatureBytes && (prefixOf(kTextSignature) || prefixOf(kBinarySignature)));
    if (header.size() == kTextSignatureBytes && memcmp(header.data(), kTextSignature, kTextSignatureBytes) == 0) {
        // Byte by byte up to the line's end: nothing past it may be taken.
        while (header.size() < kMaxTextBytes &&
               !(header.size() >= 2 && header[header.size() - 2] == '\r' && header[header.size() - 1] == '\n'))
            if (!ReceiveExactly(s, 1, deadline, header, error))
                return false;
    } else if (header.size() == kTextSignatureBytes &&
               memcmp(header.data(), kBinarySignature, kTextSignatureBytes) == 0) {
        if (!ReceiveExactly(s, kBinaryHeadBytes - header.size(), deadline, header, error))
            return false;
        const uint16_t length = static_cast<uint16_t>((header[14] << 8) | header[15]);
        if (memcmp(header.data(), kBinarySignature, sizeof kBinarySignature) == 0 &&
            !ReceiveExactly(s, length, deadline, header, error))
            return false;
    }
    return Parse(CYmsgByteView(header.data(), header.size()), out, error);
}
