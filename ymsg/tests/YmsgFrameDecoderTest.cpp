// The framer on its own: a table of streams, fed whole and cut at every offset, must give the
// same packets and units and hand back every byte once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "YmsgFrameDecoder.h"
#include "YmsgTestSupport.h"

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Message(const std::string& text, uint16_t service = 6) {
    return Bytes(YmsgPacketBuilder().Service(service).Pair(1, "alice").Pair(5, "bob").Pair(14, text).Build());
}

std::string Outer(uint16_t service, size_t padding = 0) {
    return Bytes(YmsgPacketBuilder()
                     .Service(service)
                     .Pair(4, "alice")
                     .Pair(5, "bob")
                     .Pair(13, std::string(padding + 1, '5'))
                     .Build());
}

// One unit as the tests compare them: pieces of a flowing packet are joined.
struct Unit {
    char kind; // 'C' collected whole, 'F' flowing packet, 'O' bytes between packets
    std::string bytes;
    bool late = false;
    bool operator==(const Unit& o) const { return kind == o.kind && bytes == o.bytes && late == o.late; }
};

std::ostream& operator<<(std::ostream& out, const Unit& u) {
    return out << u.kind << (u.late ? "(late)" : "") << ":" << u.bytes.size();
}

// Feeds stream in pieces ending at cuts, takes everything out, then finishes.
std::vector<Unit> Decode(const std::string& stream, const std::vector<size_t>& cuts, bool collect, bool finish = true) {
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(collect);
    std::vector<Unit> units;
    auto drain = [&] {
        YmsgPiece piece;
        while (decoder.Next(&piece) != YmsgDecodeStatus::NeedMore) {
            const std::string bytes(reinterpret_cast<const char*>(piece.bytes.Data()), piece.bytes.Size());
            EXPECT_FALSE(bytes.empty());
            if (piece.status == YmsgDecodeStatus::Other) {
                if (!units.empty() && units.back().kind == 'O')
                    units.back().bytes += bytes;
                else
                    units.push_back({'O', bytes});
            } else if (piece.first) {
                units.push_back({piece.whole ? 'C' : 'F', bytes, piece.lateInner});
            } else if (!units.empty() && units.back().kind == 'F') {
                units.back().bytes += bytes;
            } else {
                ADD_FAILURE() << "a continuation without its packet";
            }
        }
    };
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    // The caller's buffer is reused after every feed, as a socket's receive buffer is.
    std::string buffer;
    for (size_t end : ends) {
        buffer.assign(stream, from, end - from);
        decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()));
        drain();
        buffer.assign(buffer.size(), '#');
        from = end;
    }
    if (finish) {
        decoder.Finish();
        drain();
        EXPECT_EQ(0u, decoder.Held());
    }
    return units;
}

std::string Joined(const std::vector<Unit>& units) {
    std::string all;
    for (const Unit& u : units)
        all += u.bytes;
    return all;
}

struct StreamCase {
    const char* name;
    std::string stream;
    bool collect;
    std::vector<Unit> units; // fed whole
};

const std::string kJunk = "\r\nGET / HTTP/1.0\r\n";

std::vector<StreamCase> Cases() {
    const std::string a = Message("one");
    const std::string b = Message("two");
    const std::string big = Message(std::string(0xFFFF - 40, 'x'));
    const std::string wrapped = Outer(75) + Message("inner");
    const std::string zero = Bytes(YmsgPacketBuilder().Service(75).Build());
    const std::string status = Bytes(YmsgPacketBuilder().Service(10).Pair(14, "has YMSG inside").Build());
    const std::string longOuter = Outer(79, 4086 - 20 - 40);
    return {
        {"back to back", a + b, true, {{'C', a}, {'C', b}}},
        {"junk before and after", kJunk + a + kJunk, true, {{'O', kJunk}, {'C', a}, {'O', kJunk}}},
        {"largest length", big, true, {{'C', big}}},
        {"peer-to-peer with its inner packet", wrapped + a, true, {{'C', wrapped}, {'C', a}}},
        {"peer-to-peer of length 0 then a message", zero + a, true, {{'C', zero}, {'C', a}}},
        {"peer-to-peer with junk behind", Outer(75) + kJunk, true, {{'C', Outer(75)}, {'O', kJunk}}},
        {"long outer, inner across 4096", longOuter + a + b, true, {{'C', longOuter + a}, {'C', b}}},
        {"signature inside an uninspected packet", status + a, true, {{'F', status}, {'C', a}}},
        {"nothing collected when not inspecting",
         a + wrapped,
         false,
         {{'F', a}, {'F', Outer(75)}, {'F', Message("inner")}}},
        {"junk right before a signature", "xx" + a, true, {{'O', "xx"}, {'C', a}}},
        {"one byte of junk before a signature", "x" + a, true, {{'O', "x"}, {'C', a}}},
        {"tail that is no signature", "abcYM", true, {{'O', "abcYM"}}},
        {"cut packet at the end", a + b.substr(0, 30), true, {{'C', a}, {'C', b.substr(0, 30)}}},
    };
}

class YmsgFrameDecoderCase : public ::testing::TestWithParam<StreamCase> {};

TEST_P(YmsgFrameDecoderCase, EveryCutGivesTheSameUnits) {
    const StreamCase& c = GetParam();
    const std::vector<Unit> whole = Decode(c.stream, {}, c.collect);
    EXPECT_EQ(c.units, whole);
    EXPECT_EQ(c.stream, Joined(whole));
    // Big streams are cut at fewer offsets: every one near the packet edges, a stride inside.
    const size_t stride = c.stream.size() > 20000 ? 997 : 1;
    for (size_t cut = 1; cut < c.stream.size(); cut += (cut < 64 || c.stream.size() - cut < 64) ? 1 : stride) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<Unit> units = Decode(c.stream, {cut}, c.collect);
        ASSERT_EQ(c.stream, Joined(units));
        // A cut right behind a peer-to-peer packet lets it go alone, its inner one late.
        bool alone = false;
        for (size_t i = 0; i + 1 < units.size(); ++i)
            alone = alone || units[i + 1].late;
        if (!alone) {
            ASSERT_EQ(c.units, units);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, YmsgFrameDecoderCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(YmsgFrameDecoder, UnitToInspectWaitsWholeAndUninspectedBytesFlow) {
    const std::string a = Message("waiting");
    const std::string status = Bytes(YmsgPacketBuilder().Service(10).Pair(14, std::string(100, 's')).Build());
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(true);
    YmsgPiece piece;
    const std::string firstPart = a.substr(0, a.size() - 1);
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(firstPart.data()), firstPart.size()));
    EXPECT_EQ(YmsgDecodeStatus::NeedMore, decoder.Next(&piece));
    EXPECT_EQ(firstPart.size(), decoder.Held());
    const std::string rest = a.substr(a.size() - 1) + status.substr(0, 30);
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
    ASSERT_EQ(YmsgDecodeStatus::Packet, decoder.Next(&piece));
    EXPECT_TRUE(piece.whole);
    EXPECT_EQ(a.size(), piece.bytes.Size());
    // The uninspected packet goes on as far as it has arrived.
    ASSERT_EQ(YmsgDecodeStatus::Packet, decoder.Next(&piece));
    EXPECT_FALSE(piece.whole);
    EXPECT_TRUE(piece.first);
    EXPECT_EQ(10, piece.service);
    EXPECT_EQ(30u, piece.bytes.Size());
    EXPECT_EQ(YmsgDecodeStatus::NeedMore, decoder.Next(&piece));
    EXPECT_EQ(0u, decoder.Held());
}

TEST(YmsgFrameDecoder, LonePeerToPeerPacketGoesAtOnceAndMarksTheNextPacketLate) {
    const std::string outer = Outer(75);
    const std::string ping = Bytes(YmsgPacketBuilder().Service(18).Build());
    const std::vector<Unit> units = Decode(outer + ping + ping, {outer.size()}, true);
    const std::vector<Unit> expected = {{'C', outer}, {'C', ping, true}, {'F', ping}};
    EXPECT_EQ(expected, units) << "only the packet right behind is late, and it is collected whatever its type";
    // Completed in the hold by a second feed that ends with it, it goes alone all the same.
    EXPECT_EQ(expected, Decode(outer + ping + ping, {30, outer.size()}, true));
    // Behind a unit completed in the hold, it goes alone when the feed ends with it.
    const std::string a = Message("before");
    std::vector<Unit> behind = {{'C', a}};
    behind.insert(behind.end(), expected.begin(), expected.end());
    EXPECT_EQ(behind, Decode(a + outer + ping + ping, {30, a.size() + outer.size()}, true));
}

TEST(YmsgFrameDecoder, PacketBehindANestedPeerToPeerPacketIsLateUnlessItHasNoContent) {
    const std::string status = Bytes(YmsgPacketBuilder().Service(10).Pair(14, "text").Build());
    // With content the nested packet may have a packet of its own behind it; of length 0 it has
    // nothing to put one behind, and what follows flows as the packet it is.
    const std::string nested = Outer(75) + Outer(79);
    const std::string zero = Outer(75) + Bytes(YmsgPacketBuilder().Service(79).Build());
    EXPECT_EQ((std::vector<Unit>{{'C', nested}, {'C', status, true}}), Decode(nested + status, {}, true));
    EXPECT_EQ((std::vector<Unit>{{'C', zero}, {'F', status}}), Decode(zero + status, {}, true));
}

std::string Feed(CYmsgFrameDecoder& decoder, const std::string& bytes, std::vector<YmsgPiece>* pieces = nullptr) {
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    YmsgPiece piece;
    while (decoder.Next(&piece) != YmsgDecodeStatus::NeedMore) {
        out.append(reinterpret_cast<const char*>(piece.bytes.Data()), piece.bytes.Size());
        if (pieces)
            pieces->push_back(piece);
    }
    return out;
}

TEST(YmsgFrameDecoder, AnUninspectedSideFlowsAsItArrivesAndHoldsNothing) {
    const std::string big = Message(std::string(6000, 'x'));
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(false);
    std::vector<YmsgPiece> pieces;
    for (size_t from = 0; from < big.size(); from += 4096) {
        const std::string part = big.substr(from, 4096);
        EXPECT_EQ(part, Feed(decoder, part, &pieces)) << "every receive goes on at once";
        EXPECT_EQ(0u, decoder.Held());
        EXPECT_EQ(0u, decoder.HoldCapacity()) << "nothing is copied";
    }
    ASSERT_EQ(2u, pieces.size());
    EXPECT_TRUE(pieces[0].first);
    EXPECT_FALSE(pieces[0].whole);
    EXPECT_FALSE(pieces[1].first);
}

TEST(YmsgFrameDecoder, AHoldGrownForALargeUnitIsGivenBackOnceEmpty) {
    // A 60 KiB message collected whole takes a hold of its size; once it went on, the session
    // must not keep paying for it.
    const std::string big = Message(std::string(60 * 1024, 'x'));
    const std::string small = Message("after");
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(true);
    const size_t last = big.size() - 100;
    for (size_t from = 0; from < last; from += 4096)
        EXPECT_EQ("", Feed(decoder, big.substr(from, std::min<size_t>(4096, last - from))));
    EXPECT_EQ(last, decoder.Held());
    EXPECT_GT(decoder.HoldCapacity(), 16u * 1024);
    EXPECT_EQ(big, Feed(decoder, big.substr(last)));
    EXPECT_EQ(small, Feed(decoder, small));
    EXPECT_EQ(0u, decoder.Held());
    EXPECT_LE(decoder.HoldCapacity(), 16u * 1024);
    // A cut small message is held in a small hold again.
    EXPECT_EQ("", Feed(decoder, small.substr(0, 30)));
    EXPECT_EQ(30u, decoder.Held());
    EXPECT_LE(decoder.HoldCapacity(), 16u * 1024);
}

TEST(YmsgFrameDecoder, FinishGivesBackWhatIsHeld) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Unit> units;
    };
    const std::string a = Message("cut short");
    const Case cases[] = {
        {"part of a message", a.substr(0, 30), {{'C', a.substr(0, 30)}}},
        {"part of a header", a.substr(0, 7), {{'O', a.substr(0, 7)}}},
        {"a signature's start", "YMS", {{'O', "YMS"}}},
        {"an inner packet's first bytes", Outer(79) + "YMSG", {{'C', Outer(79)}, {'O', "YMSG"}}},
        {"an inner packet cut short", Outer(79) + a.substr(0, 25), {{'C', Outer(79) + a.substr(0, 25)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Decode(c.stream, {}, true, false).empty()) << "nothing goes before the stream ends";
        EXPECT_EQ(c.units, Decode(c.stream, {}, true, true));
    }
}

TEST(YmsgFrameDecoder, BytesLeftUnreadBeforeAFeedKeepTheirPlace) {
    const std::string a = Message("first");
    const std::string b = Message("second");
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(true);
    YmsgPiece piece;
    const std::string both = a + b;
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
    ASSERT_EQ(YmsgDecodeStatus::Packet, decoder.Next(&piece));
    const std::string more = Message("third");
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(more.data()), more.size()));
    std::string rest;
    while (decoder.Next(&piece) != YmsgDecodeStatus::NeedMore)
        rest.append(reinterpret_cast<const char*>(piece.bytes.Data()), piece.bytes.Size());
    EXPECT_EQ(b + more, rest);
}

TEST(YmsgFrameDecoder, UnreadBytesThatCannotBeKeptAtAFeedFailTheStream) {
    const std::string a = Message("first");
    const std::string b = Message("second");
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(true);
    YmsgPiece piece;
    const std::string both = a + b;
    decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
    ASSERT_EQ(YmsgDecodeStatus::Packet, decoder.Next(&piece));
    {
        ScopedAllocationFailure failure(256); // the hold for b, which is still unread
        const std::string more = Message("third");
        decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(more.data()), more.size()));
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_TRUE(decoder.Failed());
    EXPECT_EQ(YmsgDecodeStatus::NeedMore, decoder.Next(&piece)) << "nothing of a stream that lost bytes";
}

} // namespace
