#include "EndpointAddress.h"

#include <cstdio>
#include <cstring>

namespace {

const size_t kIpv4TextCapacity = 22;
const size_t kIpv6TextCapacity = 65;
const int kAddressBufferSize = 128;

std::string WithPort(const std::string& host, unsigned short port, bool brackets) {
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
    return brackets ? "[" + host + "]:" + portText : host + ":" + portText;
}

} // namespace

bool FormatHostAddress(int family, const void* rawAddress, char* out, size_t capacity) {
    if (family == AF_INET) {
        if (capacity < kIpv4TextCapacity)
            return false;
        in_addr address;
        memcpy(&address, rawAddress, sizeof address);
        const char* text = inet_ntoa(address);
        if (!text)
            return false;
        snprintf(out, capacity, "%s", text);
        return true;
    }
    if (family == AF_INET6) {
        if (capacity < kIpv6TextCapacity)
            return false;
        // Only family and address: the port, flow information and scope are left out on purpose.
        sockaddr_in6 address;
        memset(&address, 0, sizeof address);
        address.sin6_family = AF_INET6;
        memcpy(&address.sin6_addr, rawAddress, sizeof address.sin6_addr);
        return getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, out,
                           static_cast<DWORD>(capacity), nullptr, 0, NI_NUMERICHOST) == 0;
    }
    return false;
}

std::string FormatEndpoint(const sockaddr* address, unsigned short* pPort) {
    unsigned short family = 0;
    memcpy(&family, address, sizeof family);
    std::string text;
    unsigned short port = 0;
    if (family == AF_INET) {
        sockaddr_in in4;
        memcpy(&in4, address, sizeof in4);
        char host[kIpv4TextCapacity] = {};
        if (!FormatHostAddress(AF_INET, &in4.sin_addr, host, sizeof host))
            return std::string();
        port = ntohs(in4.sin_port);
        text = WithPort(host, port, false);
    } else if (family == AF_INET6) {
        sockaddr_in6 in6;
        memcpy(&in6, address, sizeof in6);
        char host[kIpv6TextCapacity] = {};
        if (!FormatHostAddress(AF_INET6, &in6.sin6_addr, host, sizeof host))
            return std::string();
        port = ntohs(in6.sin6_port);
        text = WithPort(host, port, true);
    } else {
        return std::string();
    }
    if (pPort)
        *pPort = port;
    return text;
}

std::string GetPeerAddressText(SOCKET s) {
    alignas(sockaddr_in6) char buffer[kAddressBufferSize] = {};
    int length = kAddressBufferSize;
    if (getpeername(s, reinterpret_cast<sockaddr*>(buffer), &length) != 0)
        return std::string();
    return FormatEndpoint(reinterpret_cast<const sockaddr*>(buffer));
}

std::string GetLocalAddressText(SOCKET s) {
    alignas(sockaddr_in6) char buffer[kAddressBufferSize] = {};
    int length = kAddressBufferSize;
    if (getsockname(s, reinterpret_cast<sockaddr*>(buffer), &length) != 0)
        return std::string();
    return FormatEndpoint(reinterpret_cast<const sockaddr*>(buffer));
}
