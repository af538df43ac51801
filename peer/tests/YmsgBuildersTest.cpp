#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YmsgBuilders.h"
#include "YmsgFramer.h"

using namespace ymsgpeer;

namespace {

using Pairs = std::vector<YmsgPacket::Pair>;

} // namespace

TEST(YmsgBuilders, ClientPacketsCarryTheirKeysInOrder) {
    struct Case {
        const char* name;
        YmsgPacket packet;
        uint16_t service;
        uint32_t status;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {"typing on",
         MakeTyping("alice", "bob", true),
         75,
         0x16,
         {{"49", "TYPING"}, {"1", "alice"}, {"14", " "}, {"13", "1"}, {"5", "bob"}}},
        {"typing off",
         MakeTyping("alice", "bob", false),
         75,
         0x16,
         {{"49", "TYPING"}, {"1", "alice"}, {"14", " "}, {"13", "0"}, {"5", "bob"}}},
        {"offer",
         MakeP2POffer("alice", "bob"),
         79,
         0x16,
         {{"4", "alice"}, {"5", "bob"}, {"49", "PEERTOPEER"}, {"13", "1"}, {"12", "MTI3LjAuMC4xOjUxMDE="}}},
        {"verify", MakeVerify(), 76, 0, {}},
        {"auth", MakeAuth("alice"), 87, 0, {{"1", "alice"}}},
        {"echo",
         MakeEcho(MakeMessage("alice", "bob", "hi")),
         6,
         1,
         {{"4", "bob"}, {"5", "alice"}, {"14", "hi"}, {"97", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.service, c.packet.service);
        EXPECT_EQ(c.status, c.packet.status);
        EXPECT_EQ(16, c.packet.version);
        EXPECT_EQ(c.pairs, c.packet.pairs);
    }
}

TEST(YmsgBuilders, AuthResponseFillsEveryCredentialKey) {
    YmsgPacket p = MakeAuthResponse("alice", "pw");
    EXPECT_EQ(84, p.service);
    for (int key : {6, 59, 96, 277, 278, 307}) {
        SCOPED_TRACE(key);
        ASSERT_NE(nullptr, p.Find(key));
        EXPECT_NE(std::string::npos, p.Find(key)->find("pw"));
    }
}

TEST(YmsgBuilders, WrappedPacketIsOuterThenInnerInOneBuffer) {
    YmsgPacket inner = MakeMessage("alice", "bob", "secret plan");
    for (uint16_t outer : {uint16_t(75), uint16_t(79)}) {
        SCOPED_TRACE(outer);
        std::string bytes = MakeP2PWrapped(outer, inner);
        std::string innerBytes = inner.Encode();
        // The second packet starts exactly at 20 + the outer length field.
        size_t outerLength = (static_cast<unsigned char>(bytes[8]) << 8) | static_cast<unsigned char>(bytes[9]);
        ASSERT_EQ(20 + outerLength + innerBytes.size(), bytes.size());
        EXPECT_EQ(innerBytes, bytes.substr(20 + outerLength));

        YmsgFramer f;
        f.Feed(bytes);
        YmsgFramer::Frame a, b;
        ASSERT_TRUE(f.Next(&a));
        ASSERT_TRUE(f.Next(&b));
        EXPECT_EQ(outer, a.packet.service);
        EXPECT_EQ("bob", a.packet.Get(5));
        EXPECT_EQ(6, b.packet.service);
        EXPECT_EQ("secret plan", b.packet.Get(14));
    }
    EXPECT_THROW(MakeP2PWrapped(6, inner), std::invalid_argument);
}
