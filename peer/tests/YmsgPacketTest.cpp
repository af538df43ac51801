#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "YmsgBuilders.h"
#include "YmsgPacket.h"
#include "YmsgPacketText.h"

using namespace ymsgpeer;

namespace {

std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

const std::string kSep = "\xC0\x80";

} // namespace

TEST(YmsgPacketEncode, MessageBytesAreExact) {
    // Written out by hand from the wire layout, not from the encoder.
    const std::string expected = Bytes({
        'Y',  'M',  'S',  'G',  0x00, 0x10, 0x00, 0x00, 0x00, 0x39, 0x00, 0x06, // ver 16, len 57, type 6
        0x5A, 0x55, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x00,                         // status, session
        '1',  0xC0, 0x80, 'a',  'l',  'i',  'c',  'e',  0xC0, 0x80,             // 1=alice
        '5',  0xC0, 0x80, 'b',  'o',  'b',  0xC0, 0x80,                         // 5=bob
        '1',  '4',  0xC0, 0x80, 'h',  'i',  0xC0, 0x80,                         // 14=hi
        '9',  '7',  0xC0, 0x80, '1',  0xC0, 0x80,                               // 97=1
        '6',  '3',  0xC0, 0x80, ';',  '0',  0xC0, 0x80,                         // 63=;0
        '6',  '4',  0xC0, 0x80, '0',  0xC0, 0x80,                               // 64=0
        '1',  '0',  '0',  '2',  0xC0, 0x80, '1',  0xC0, 0x80,                   // 1002=1
    });
    EXPECT_EQ(expected, MakeMessage("alice", "bob", "hi").Encode());
}

TEST(YmsgPacketEncode, HeaderFieldsAreBigEndian) {
    YmsgPacket p(0x1234, 0x89ABCDEF);
    p.version = 0x0102;
    p.vendor = 0x0304;
    p.sessionId = 0xFEDCBA98;
    p.rawContent = std::string(300, 'x');
    std::string b = p.Encode();
    ASSERT_EQ(320u, b.size());
    EXPECT_EQ(Bytes({'Y',  'M',  'S',  'G',  0x01, 0x02, 0x03, 0x04, 0x01, 0x2C,
                     0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98}),
              b.substr(0, 20));
}

TEST(YmsgPacketEncode, LengthOverrideAndOversizeContent) {
    YmsgPacket p(6, 0);
    p.rawContent = "abc";
    p.lengthOverride = 0xFFFF;
    std::string b = p.Encode();
    EXPECT_EQ(23u, b.size());
    EXPECT_EQ(Bytes({0xFF, 0xFF}), b.substr(8, 2));

    YmsgPacket big(6, 0);
    big.rawContent = std::string(65536, 'a');
    EXPECT_THROW(big.Encode(), std::length_error);
    big.rawContent = std::string(65535, 'a');
    EXPECT_EQ(65555u, big.Encode().size());
}

TEST(YmsgPacketDecode, RoundTripKeepsEveryField) {
    struct Case {
        const char* name;
        YmsgPacket packet;
    };
    YmsgPacket odd(0xFFFF, 0xFFFFFFFF);
    odd.version = 0xFFFF;
    odd.vendor = 0xABCD;
    odd.sessionId = 0x01020304;
    odd.Add("", "").Add("x7", std::string("a\0b", 3)).Add(14, "\x1b[1mbold\x1b[x1m");
    YmsgPacket raw(79, 0);
    raw.rawContent = "4" + kSep + "al"; // unfinished pair
    const std::vector<Case> cases = {
        {"message", MakeMessage("alice", "bob", "hello world")},
        {"typing", MakeTyping("alice", "bob", false)},
        {"empty", MakeVerify()},
        {"odd fields", odd},
        {"raw tail", raw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.packet.Encode();
        auto d = YmsgPacket::Decode(bytes);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(c.packet.version, d->version);
        EXPECT_EQ(c.packet.vendor, d->vendor);
        EXPECT_EQ(c.packet.service, d->service);
        EXPECT_EQ(c.packet.status, d->status);
        EXPECT_EQ(c.packet.sessionId, d->sessionId);
        EXPECT_EQ(c.packet.Content(), *d->rawContent);
        if (!c.packet.rawContent) {
            EXPECT_EQ(c.packet.pairs, d->pairs);
        }
        EXPECT_EQ(bytes, d->Encode());
    }
}

TEST(YmsgPacketDecode, RejectsShortOrUnsignedAndClipsContent) {
    std::string good = MakeMessage("a", "b", "c").Encode();
    EXPECT_FALSE(YmsgPacket::Decode(good.substr(0, 19)).has_value());
    std::string bad = good;
    bad[0] = 'X';
    EXPECT_FALSE(YmsgPacket::Decode(bad).has_value());

    // Fewer content bytes than the length says: decoded as far as they go, length kept.
    auto cut = YmsgPacket::Decode(good.substr(0, 25));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(5u, cut->rawContent->size());
    EXPECT_EQ(good.substr(0, 25), cut->Encode());
    // Bytes behind the packet are not content.
    auto extra = YmsgPacket::Decode(good + "YMSG");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(good, extra->Encode());
}

TEST(YmsgPacketPairs, OnlyClosedPairsCount) {
    struct Case {
        std::string content;
        std::vector<YmsgPacket::Pair> pairs;
        bool clean;
    };
    const std::vector<Case> cases = {
        {"", {}, true},
        {"1" + kSep + "alice" + kSep, {{"1", "alice"}}, true},
        {"1" + kSep + "alice" + kSep + "5" + kSep + "bob", {{"1", "alice"}}, false},
        {"1" + kSep + "alice", {}, false},
        {kSep + kSep, {{"", ""}}, true},
        {"14" + kSep + "a\xC0" + "b" + kSep,
         {{"14",
           "a\xC0"
           "b"}},
         true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<YmsgPacket::Pair> out;
        EXPECT_EQ(cases[i].clean, YmsgPacket::ParsePairs(cases[i].content, &out));
        EXPECT_EQ(cases[i].pairs, out);
    }
}

TEST(YmsgPacketText, MasksCredentialValuesOnly) {
    const std::string secret = "s3cr3t-Value";
    std::string line = DescribePacket(MakeAuthResponse("alice", secret));
    EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    for (const char* k : {" 6=***", " 96=***", " 277=***", " 278=***", " 307=***", " 59=***"})
        EXPECT_NE(std::string::npos, line.find(k)) << k << " in " << line;
    EXPECT_NE(std::string::npos, line.find(" 0=alice")) << line;
    EXPECT_NE(std::string::npos, line.find(" 1=alice")) << line;
    // Keys that merely contain a credential key's digits stay readable.
    YmsgPacket p(6, 0);
    p.Add(16, "x").Add(596, "y").Add(2770, "z");
    EXPECT_EQ("service=6 len=24 16=x 596=y 2770=z", DescribePacket(p));
}

TEST(YmsgPacketText, LineIsSingleAndShowsTail) {
    YmsgPacket p(6, 0);
    p.Add(14, "a\nb\\c\x1b[1m");
    EXPECT_EQ("service=6 len=15 14=a\\x0Ab\\x5Cc\\x1B[1m", DescribePacket(p));
    YmsgPacket raw(6, 0);
    raw.rawContent = "1" + kSep + "x" + kSep + "5" + kSep;
    auto d = YmsgPacket::Decode(raw.Encode());
    EXPECT_EQ("service=6 len=9 1=x tail=3", DescribePacket(*d));
}
