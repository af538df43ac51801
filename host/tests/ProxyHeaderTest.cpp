// The PROXY protocol header, both versions: what a balancer sends, and what must not pass.
#include <gtest/gtest.h>

#include <string>

#include "ProxyHeader.h"

namespace {

// Builds a version 2 header around any address block: the 12-byte signature, the version/command
// byte, the family byte, a two-byte length and the block. The length written is that of the block
// passed in, so a header that promises more than it holds has to be cut afterwards: with
// kIpv4Block the whole is 28 bytes, and cutting it to 20 leaves 4 block bytes where the length
// says 12.
std::string Binary(uint8_t versionCommand, uint8_t family, const std::string& block) {
    // The count is needed because the signature holds a zero byte at index 4; without it the
    // string would end there.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(versionCommand);
    h += static_cast<char>(family);
    // High byte first, as the network sends it: a 216-byte block gives 0x00 0xd8. Two bytes hold
    // sizes up to 65535.
    h += static_cast<char>(block.size() >> 8);
    h += static_cast<char>(block.size() & 0xff);
    return h + block;
}

const std::string kIpv4Block(
    "\xc0\x00\x02\x01"
    "\x0a\x00\x00\x05"
    "\x30\x39"
    "\x13\xba",
    12);
std::string Ipv6Block() {
    // Two 16-byte addresses and two 2-byte ports make 36; the zero fill leaves just the bytes that
    // differ from zero to set.
    std::string b(36, '\0');
    b[15] = 1;                             // ::1
    b[16] = 0x20, b[17] = 0x01, b[31] = 5; // 2001::5
    b[32] = 0x30, b[33] = 0x39;            // 12345
    b[34] = 0x13, b[35] = 0xba;            // 5050
    return b;
}

// Turns a parsed address into "host port" without any name lookup. Passing the length from the
// parser tests that length as well, and the "?" of a failed conversion equals no expected text, so
// the comparison reports it.
std::string Text(const sockaddr_storage& address, int length) {
    char host[64];
    char port[8];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(host) + " " + port;
}

TEST(ProxyHeaderTest, ValidHeadersGiveTheClientAndItsDestination) {
    struct Case {
        const char* name;
        std::string header;
        bool known;
        const char* source;
        const char* destination;
    } cases[] = {
        {"v1 TCP4", "PROXY TCP4 192.0.2.1 10.0.0.5 12345 5050\r\n", true, "192.0.2.1 12345", "10.0.0.5 5050"},
        {"v1 TCP6", "PROXY TCP6 ::1 2001::5 12345 5050\r\n", true, "::1 12345", "2001::5 5050"},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", false, "", ""},
        {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::2 1 2\r\n", false, "", ""},
        {"v2 PROXY TCP4", Binary(0x21, 0x11, kIpv4Block), true, "192.0.2.1 12345", "10.0.0.5 5050"},
        {"v2 PROXY TCP6", Binary(0x21, 0x21, Ipv6Block()), true, "::1 12345", "2001::5 5050"},
        // TLVs after the addresses (HAProxy's unique id, its checksum) are skipped.
        {"v2 with TLVs", Binary(0x21, 0x11, kIpv4Block + std::string("\x03\x00\x04\x01\x02\x03\x04", 7)), true,
         "192.0.2.1 12345", "10.0.0.5 5050"},
        {"v2 LOCAL (a health check)", Binary(0x20, 0x00, ""), false, "", ""},
        {"v2 PROXY over a local socket", Binary(0x21, 0x31, std::string(216, 'x')), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHeader::Addresses a;
        std::string error;
        // A refused header ends the test here, since the addresses checked below would mean
        // nothing.
        ASSERT_TRUE(ProxyHeader::Parse(
            CYmsgByteView(reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size()), a, error))
            << error;
        EXPECT_EQ(a.bKnown, c.known);
        // A header that names no client is still accepted; its addresses are then left unread.
        if (c.known) {
            EXPECT_EQ(Text(a.source, a.nSourceLength), c.source);
            EXPECT_EQ(Text(a.destination, a.nDestinationLength), c.destination);
        }
    }
}

// Several cases sit just past a limit: port 65536 is one above what 16 bits hold, and an 11-byte
// block is one short of IPv4's 12.
TEST(ProxyHeaderTest, AnythingElseIsRefusedWithAReason) {
    struct Case {
        const char* name;
        std::string header;
        const char* reason;
    } cases[] = {
        {"no header at all", std::string("YMSG\0\x10", 6),
         "no PROXY header (the connection starts with 'YMSG\\x00\\x10')"},
        {"v1 without CR LF", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", "without its CR LF"},
        {"v1 longer than 107 bytes", "PROXY TCP4 " + std::string(100, '1') + "\r\n", "without its CR LF"},
        {"v1 unknown family", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", "bad PROXY header"},
        {"v1 missing a field", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", "bad PROXY header"},
        {"v1 double space", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", "bad PROXY header"},
        {"v1 name for an address", "PROXY TCP4 localhost 5.6.7.8 1 2\r\n", "bad address"},
        {"v1 IPv6 under TCP4", "PROXY TCP4 ::1 5.6.7.8 1 2\r\n", "bad address"},
        {"v1 port past 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", "bad address"},
        {"v1 port with a sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n", "bad address"},
        {"v2 version 1", Binary(0x11, 0x11, kIpv4Block), "version/command"},
        {"v2 command 2", Binary(0x22, 0x11, kIpv4Block), "version/command"},
        {"v2 block shorter than IPv4 needs", Binary(0x21, 0x11, kIpv4Block.substr(0, 11)), "too short"},
        {"v2 block shorter than IPv6 needs", Binary(0x21, 0x21, kIpv4Block), "too short"},
        {"v2 cut before its stated length", Binary(0x21, 0x11, kIpv4Block).substr(0, 20), "shorter than it says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHeader::Addresses a;
        std::string error;
        EXPECT_FALSE(ProxyHeader::Parse(
            CYmsgByteView(reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size()), a, error));
        // Looks for a fragment, so the wording around it can change without breaking the test.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
