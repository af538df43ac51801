// Credential values never reach the debug log: the mask over stored bytes, and the dump of a
// forwarded packet read back from the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "BufferedSocket.h"
#include "YmsgCredentialMask.h"
#include "YmsgLogCapture.h"
#include "YmsgServiceSocket.h"
#include "YmsgTestSupport.h"

namespace {

const std::string S = YmsgPacketBuilder::Sep();

std::string Stars(size_t n) { return std::string(n, '*'); }

std::string Packet(uint16_t service, const std::string& content) {
    return YmsgPacketBuilder().Service(service).Raw(content).Text();
}

std::string Masked(std::string bytes) {
    CYmsgCredentialMask::Apply(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
    return bytes;
}

struct MaskCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(YmsgCredentialMaskTest, CredentialValuesBecomeStarsOfTheSameLength) {
    const MaskCase cases[] = {
        {"cookie in a message", Packet(6, "1" + S + "alice" + S + "59" + S + "Y=v=1&n=abc" + S + "14" + S + "hi" + S),
         Packet(6, "1" + S + "alice" + S + "59" + S + Stars(11) + S + "14" + S + "hi" + S)},
        {"every credential key, any type",
         Packet(84, "6" + S + "hash6" + S + "96" + S + "hash96" + S + "277" + S + "tok277" + S + "278" + S + "t278" +
                        S + "307" + S + "crumbhash" + S),
         Packet(84, "6" + S + Stars(5) + S + "96" + S + Stars(6) + S + "277" + S + Stars(6) + S + "278" + S + Stars(4) +
                        S + "307" + S + Stars(9) + S)},
        {"other keys stay",
         Packet(1,
                "0" + S + "a" + S + "5" + S + "b" + S + "60" + S + "c" + S + "596" + S + "d" + S + "14" + S + "59" + S),
         Packet(1, "0" + S + "a" + S + "5" + S + "b" + S + "60" + S + "c" + S + "596" + S + "d" + S + "14" + S + "59" +
                       S)},
        {"key read like a number", Packet(1, "059" + S + "secret" + S), Packet(1, "059" + S + Stars(6) + S)},
        // Every spelling the parser reads as a credential key hides its value here too.
        {"key after blanks of every kind",
         Packet(1, "\n6" + S + "a" + S + "\r6" + S + "b" + S + "\v6" + S + "c" + S + "\f6" + S + "d" + S + " +6" + S +
                       "e" + S),
         Packet(1, "\n6" + S + "*" + S + "\r6" + S + "*" + S + "\v6" + S + "*" + S + "\f6" + S + "*" + S + " +6" + S +
                       "*" + S)},
        {"key past 32 bits that a 64-bit reader cuts to 59", Packet(1, "4294967355" + S + "cookie" + S),
         Packet(1, "4294967355" + S + Stars(6) + S)},
        {"empty value", Packet(1, "59" + S + S + "1" + S + "x" + S), Packet(1, "59" + S + S + "1" + S + "x" + S)},
        {"credential in the second packet", Packet(6, "1" + S + "a" + S) + Packet(1, "6" + S + "pw" + S),
         Packet(6, "1" + S + "a" + S) + Packet(1, "6" + S + Stars(2) + S)},
        {"inner packet of a peer-to-peer packet", Packet(75, "5" + S + "b" + S) + Packet(6, "59" + S + "cookie" + S),
         Packet(75, "5" + S + "b" + S) + Packet(6, "59" + S + Stars(6) + S)},
        {"value cut by the end of the stored bytes",
         Packet(6, "1" + S + "a" + S + "59" + S + "cookie-rest" + S).substr(0, 20 + 3 + 3 + 4 + 6),
         Packet(6, "1" + S + "a" + S + "59" + S + Stars(11) + S).substr(0, 20 + 3 + 3 + 4 + 6)},
        {"length beyond the stored bytes", YmsgPacketBuilder().Service(6).Length(500).Raw("59" + S + "abc").Text(),
         YmsgPacketBuilder().Service(6).Length(500).Raw("59" + S + Stars(3)).Text()},
        {"value unterminated at the content end does not reach the next header",
         Packet(6, "59" + S + "abc") + Packet(1, "1" + S + "x" + S),
         Packet(6, "59" + S + Stars(3)) + Packet(1, "1" + S + "x" + S)},
        {"tail of a split packet", "kie-tail" + S + "14" + S + "hi" + S + "278" + S + "tok" + S,
         Stars(8) + S + "14" + S + "hi" + S + "278" + S + Stars(3) + S},
        {"tail then a packet", "ail" + S + "1" + S + "YMSGname" + S + Packet(1, "96" + S + "h" + S),
         Stars(3) + S + "1" + S + "YMSGname" + S + Packet(1, "96" + S + Stars(1) + S)},
        {"tail without a separator", std::string("rest-of-a-cookie"), Stars(16)},
        {"header cut short", Packet(6, "1" + S + "a" + S) + std::string("YMSG\x00\x10", 6),
         Packet(6, "1" + S + "a" + S) + std::string("YMSG\x00\x10", 6)},
        {"signature cut short", Packet(6, "59" + S + "c" + S) + "YM", Packet(6, "59" + S + Stars(1) + S) + "YM"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.input.size(), c.expected.size());
        EXPECT_EQ(c.expected, Masked(c.input));
    }
}

TEST(YmsgCredentialMaskTest, EmptyAndNullAreLeftAlone) {
    CYmsgCredentialMask::Apply(nullptr, 0);
    uint8_t one = 'x';
    CYmsgCredentialMask::Apply(&one, 1);
    EXPECT_EQ('*', one); // a lone byte where a header is expected may be a credential's last byte
    EXPECT_TRUE(CYmsgCredentialMask::IsCredentialKey(307));
    EXPECT_FALSE(CYmsgCredentialMask::IsCredentialKey(14));
}

TEST(YmsgCredentialMaskTest, ArbitraryBytesOnlyEverGainStars) {
    // Pieces that steer the walk into every branch: signatures, separators, credential keys,
    // length bytes; the rest is noise. Under the sanitizers this also shows every read in bounds.
    const std::string pieces[] = {"YMSG", S, "59", "6", "307", "1", std::string("\x00\x10", 2), "\xff", "YM", "abc"};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        const size_t count = next() % 40;
        for (size_t i = 0; i < count; ++i)
            input += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        const std::string output = Masked(input);
        ASSERT_EQ(input.size(), output.size());
        for (size_t i = 0; i < input.size(); ++i) {
            if (output[i] != input[i]) {
                ASSERT_EQ('*', output[i]) << "round " << round << " offset " << i;
            }
        }
    }
}

// The bytes of the last dump in a log text, read back from its rows of hex cells.
std::string LastDumpBytes(const std::string& log) {
    size_t at = log.rfind(">>> dump memory");
    if (at == std::string::npos)
        return std::string();
    std::istringstream lines(log.substr(log.find('\n', at) + 1));
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 48 || line[0] != ' ')
            break;
        for (size_t i = 0; i + 3 <= 48; i += 3) {
            std::string cell = line.substr(i + 1, 2);
            if (cell == "  ")
                return out;
            out += static_cast<char>(std::strtoul(cell.c_str(), nullptr, 16));
        }
    }
    return out;
}

TEST(YmsgCredentialMaskDumpTest, DumpOfAForwardedPacketShowsStarsAndTheForwardedBytesKeepTheValue) {
    ASSERT_TRUE(YmsgLogCapture::Open());
    const std::string content = "1" + S + "alice" + S + "59" + S + "T=z=secret-cookie" + S + "307" + S + "crumb" + S;
    const std::string packet = Packet(6, content + "14" + S + "hi" + S);
    const std::string sent = packet;
    YmsgDecision forward;
    forward.verdict = YmsgVerdict::Forward;
    forward.bytes = CYmsgByteView(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    forward.stored = true;
    // The packet is dumped before it is sent; a destination that was never attached refuses it.
    CBufferedSocket destination;
    CYmsgServiceSocket socket;
    socket.SetDestination(&destination);
    YmsgLogCapture::Take();
    EXPECT_EQ(KX_ERR_CONNECTION, socket.SendPacket(forward));
    const std::string log = YmsgLogCapture::Take();
    EXPECT_EQ(
        Packet(6, "1" + S + "alice" + S + "59" + S + Stars(17) + S + "307" + S + Stars(5) + S + "14" + S + "hi" + S),
        LastDumpBytes(log));
    EXPECT_EQ(packet, sent) << "the mask works on a copy";
    // The dump's ASCII column must not show the value either.
    const std::string dump = log.substr(log.rfind(">>> dump memory"));
    EXPECT_EQ(std::string::npos, dump.find("secret"));
    EXPECT_EQ(std::string::npos, dump.find("crumb"));
}

} // namespace
