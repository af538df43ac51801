#include <gtest/gtest.h>

#include <cstring>

#include "EndpointAddress.h"
#include "KxTestSockets.h"

namespace {

TEST(EndpointAddress, FormatsFamilies) {
    sockaddr_in in4 = {};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(80);
    inet_pton(AF_INET, "192.0.2.7", &in4.sin_addr);
    unsigned short port = 0;
    EXPECT_EQ(FormatEndpoint(reinterpret_cast<sockaddr*>(&in4), &port), "192.0.2.7:80");
    EXPECT_EQ(port, 80);

    struct {
        const char* address;
        const char* text;
    } v6[] = {{"2001:db8::7", "[2001:db8::7]:5050"},
              {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]:5050"},
              {"fe80::1", "[fe80::1]:5050"}};
    for (const auto& c : v6) {
        sockaddr_in6 in6 = {};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(5050);
        in6.sin6_scope_id = 3; // dropped: no zone suffix
        ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6.sin6_addr), 1);
        EXPECT_EQ(FormatEndpoint(reinterpret_cast<sockaddr*>(&in6)), c.text);
    }
}

TEST(EndpointAddress, UnknownFamilyIsEmptyAndLeavesThePort) {
    sockaddr_in other = {};
    other.sin_family = AF_UNSPEC;
    unsigned short port = 1234;
    EXPECT_EQ(FormatEndpoint(reinterpret_cast<sockaddr*>(&other), &port), "");
    EXPECT_EQ(port, 1234);
    char out[64];
    EXPECT_FALSE(FormatHostAddress(AF_INET, "\x7f\0\0\1", out, 21));        // needs 22
    EXPECT_FALSE(FormatHostAddress(AF_INET6, "0123456789abcdef", out, 64)); // needs 65
}

TEST(EndpointAddress, UnconnectedSocketHasNoPeerText) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(GetPeerAddressText(s), "");
    closesocket(s);
}

} // namespace
