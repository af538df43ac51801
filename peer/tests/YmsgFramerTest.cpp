#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YmsgBuilders.h"
#include "YmsgFramer.h"

using namespace ymsgpeer;

namespace {

struct Stream {
    std::vector<std::string> packets;
    std::string bytes;
};

// Three packets of different shapes, one of them without content.
Stream ThreePackets() {
    Stream s;
    s.packets = {MakeMessage("alice", "bob", "hi there").Encode(), MakeVerify().Encode(),
                 MakeTyping("alice", "bob", true).Encode()};
    for (const auto& p : s.packets)
        s.bytes += p;
    return s;
}

std::vector<std::string> Drain(YmsgFramer& f) {
    std::vector<std::string> out;
    YmsgFramer::Frame frame;
    while (f.Next(&frame)) {
        EXPECT_EQ(frame.bytes, frame.packet.Encode());
        out.push_back(frame.bytes);
    }
    return out;
}

} // namespace

TEST(YmsgFramer, OneByteAtATime) {
    Stream s = ThreePackets();
    YmsgFramer f;
    std::vector<std::string> got;
    size_t boundary = s.packets[0].size();
    for (size_t i = 0; i < s.bytes.size(); ++i) {
        f.Feed(&s.bytes[i], 1);
        auto more = Drain(f);
        got.insert(got.end(), more.begin(), more.end());
        // Nothing is delivered before its last byte arrived.
        if (i + 1 < boundary) {
            ASSERT_TRUE(got.empty()) << "at byte " << i;
        } else if (i + 1 == boundary) {
            ASSERT_EQ(1u, got.size());
        }
    }
    EXPECT_EQ(s.packets, got);
    EXPECT_EQ(0u, f.Pending());
    EXPECT_EQ(0u, f.GarbageBytes());
}

TEST(YmsgFramer, EverySplitPointGivesTheSamePackets) {
    Stream s = ThreePackets();
    for (size_t cut = 0; cut <= s.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        YmsgFramer f;
        f.Feed(s.bytes.substr(0, cut));
        f.Feed(s.bytes.substr(cut));
        EXPECT_EQ(s.packets, Drain(f));
        EXPECT_EQ(0u, f.Pending());
    }
}

TEST(YmsgFramer, KeepsPartialPacket) {
    std::string p = MakeMessage("a", "b", "text").Encode();
    YmsgFramer f;
    f.Feed(p.substr(0, 19));
    EXPECT_EQ(19u, f.Pending());
    f.Feed(p.substr(19, 5));
    EXPECT_EQ(0u, f.Ready());
    EXPECT_EQ(24u, f.Pending());
    f.Feed(p.substr(24) + p.substr(0, 3));
    EXPECT_EQ(1u, f.Ready());
    EXPECT_EQ(3u, f.Pending());
}

TEST(YmsgFramer, SkipsGarbageToTheNextSignature) {
    std::string p = MakeMessage("a", "b", "c").Encode();
    struct Case {
        const char* name;
        std::string input;
        size_t packets;
        uint64_t garbage;
        size_t pending;
    };
    const std::vector<Case> cases = {
        {"leading junk", "GET / HTTP/1.0\r\n" + p, 1, 16, 0},
        {"junk between", p + "xx" + p, 2, 2, 0},
        {"junk only", std::string(1000, '\0'), 0, 1000, 0},
        {"tail may become a signature", "junkYMS", 0, 4, 3},
        {"near miss", "YMSXYMSG", 0, 4, 4},
        {"lowercase signature", "ymsg" + p.substr(4), 0, p.size(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed whole and byte by byte: the verdict must not depend on the chunking.
        for (int bytewise = 0; bytewise < 2; ++bytewise) {
            YmsgFramer f;
            if (bytewise) {
                for (char ch : c.input)
                    f.Feed(&ch, 1);
            } else {
                f.Feed(c.input);
            }
            EXPECT_EQ(c.packets, Drain(f).size());
            EXPECT_EQ(c.garbage, f.GarbageBytes());
            EXPECT_EQ(c.pending, f.Pending());
        }
    }
}

TEST(YmsgFramer, HugeLengthWaitsWithoutReadingPastTheBytes) {
    YmsgPacket p(6, 0);
    p.rawContent = "abc";
    p.lengthOverride = 0xFFFF;
    YmsgFramer f;
    f.Feed(p.Encode());
    EXPECT_EQ(0u, f.Ready());
    EXPECT_EQ(23u, f.Pending());
    f.Feed(std::string(0xFFFF - 3, 'z'));
    ASSERT_EQ(1u, f.Ready());
    YmsgFramer::Frame frame;
    ASSERT_TRUE(f.Next(&frame));
    EXPECT_EQ(0xFFFFu, frame.packet.rawContent->size());
}
