// The worker's inspection decision without a socket: bytes are fed in as a side's receives would
// bring them, and the decisions say what is scanned, with what, and which bytes go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingHost.h"
#include "YmsgInspector.h"
#include "YmsgLogCapture.h"
#include "YmsgScanner.h"
#include "YmsgTestSupport.h"

using namespace KxTest;

namespace {

std::string Message(const std::string& text, const std::string& to = "bob", uint16_t service = 6) {
    return YmsgPacketBuilder().Service(service).Pair(1, "alice").Pair(5, to).Pair(14, text).Pair(97, "1").Text();
}

// A peer-to-peer packet: its own content, then (optionally) a second packet carrying the message.
std::string P2P(uint16_t service, const std::string& innerText, bool withInner = true) {
    std::string outer = YmsgPacketBuilder().Service(service).Pair(4, "alice").Pair(5, "bob").Pair(13, "5").Text();
    if (!withInner)
        return outer;
    return outer + YmsgPacketBuilder().Service(6).Pair(5, "carol").Pair(14, innerText).Text();
}

CYmsgByteView View(const std::string& bytes) {
    return CYmsgByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What a run of decisions did, up to the first NeedMore (or a failure).
struct Outcome {
    std::string forwarded;
    std::string dropped;
    std::vector<YmsgVerdict> verdicts;
    std::vector<bool> stored;
    std::vector<KxResult> results;
    KxResult failure = KX_OK;
};

// An inspector whose scanner is the recording host's scan policy and record, shown a scan item as
// the session would show it.
class InspectorRig : public IYmsgScanner {
public:
    explicit InspectorRig(uint32_t mode = kInspectClientOutbound, YmsgScope scope = YmsgScope::Messages)
        : inspector(this, mode, scope) {}

    int Scan(ScanItem& item) override {
        ScanRequest request = {};
        request.nKind = kScanRequestKind;
        request.nCount = 1;
        request.nItemSize = sizeof(ScanItem);
        request.pItem = &item;
        return host.Scan(&request);
    }
    // Feeds bytes as one receive on `side` and takes every decision until more is needed.
    Outcome Feed(const std::string& bytes, KxSide side = KxSide::Client) {
        inspector.Feed(side, View(bytes));
        return Drain(side);
    }
    // The side's sender is gone.
    Outcome Finish(KxSide side = KxSide::Client) {
        inspector.Finish(side);
        return Drain(side);
    }
    std::vector<RecordedScan> Scans() { return host.Scans(); }

    RecordingHost host;
    CYmsgInspector inspector;

private:
    Outcome Drain(KxSide side) {
        Outcome out;
        for (;;) {
            const YmsgDecision d = inspector.Next(side);
            if (d.verdict == YmsgVerdict::NeedMore)
                return out;
            out.verdicts.push_back(d.verdict);
            out.stored.push_back(d.stored);
            out.results.push_back(d.result);
            if (d.verdict == YmsgVerdict::Fail) {
                out.failure = d.result;
                return out;
            }
            (d.verdict == YmsgVerdict::Forward ? out.forwarded : out.dropped)
                .append(reinterpret_cast<const char*>(d.bytes.Data()), d.bytes.Size());
        }
    }
};

class YmsgInspectorTest : public ::testing::Test, public InspectorRig {};

TEST_F(YmsgInspectorTest, OutboundMessageIsScannedWithCleanTextAndIdAndForwardedWhole) {
    const std::string packet = Message("<font face=\"Arial\">\x1b[1mhello\x1b[x1m</font>");
    const Outcome out = Feed(packet);
    EXPECT_EQ(packet, out.forwarded);
    ASSERT_EQ(std::vector<YmsgVerdict>{YmsgVerdict::Forward}, out.verdicts);
    EXPECT_TRUE(out.stored[0]) << "a unit to inspect is held whole";
    const std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_FALSE(scans[0].textIsNull);
    EXPECT_EQ("hello", scans[0].text);
    EXPECT_EQ(5u, scans[0].textLength);
    EXPECT_EQ("bob", scans[0].id);
    EXPECT_EQ(3u, scans[0].idLength);
}

TEST_F(YmsgInspectorTest, OnlyVerdictThreeDropsAndTheNextPacketIsDecidedAfresh) {
    struct Case {
        int32_t verdict;
        YmsgVerdict decision;
    };
    const Case cases[] = {{0, YmsgVerdict::Forward}, {1, YmsgVerdict::Forward},  {2, YmsgVerdict::Forward},
                          {4, YmsgVerdict::Forward}, {-1, YmsgVerdict::Forward}, {3, YmsgVerdict::Drop}};
    for (const Case& c : cases) {
        SCOPED_TRACE("verdict " + std::to_string(c.verdict));
        host.SetVerdict(c.verdict);
        const std::string packet = Message("text " + std::to_string(c.verdict));
        const Outcome out = Feed(packet);
        EXPECT_EQ(std::vector<YmsgVerdict>{c.decision}, out.verdicts);
        EXPECT_EQ(packet, c.decision == YmsgVerdict::Drop ? out.dropped : out.forwarded);
    }
    host.SetVerdict(0);
    const std::string next = Message("after the block");
    EXPECT_EQ(next, Feed(next).forwarded);
    EXPECT_EQ("after the block", Scans().back().text);
    EXPECT_EQ(7u, Scans().size());
}

TEST(YmsgInspectorFlowTest, OnlyTheOutboundSideIsScannedAndEverySideFlowsUnchanged) {
    struct Case {
        const char* name;
        uint32_t mode;
        KxSide side;
        bool scanned;
    };
    const Case cases[] = {
        {"mode 0, client side", kInspectClientOutbound, KxSide::Client, true},
        {"mode 0, server side", kInspectClientOutbound, KxSide::Server, false},
        {"mode 1, server side", kInspectServerOutbound, KxSide::Server, true},
        {"mode 1, client side", kInspectServerOutbound, KxSide::Client, false},
        {"mode 2, client side", 2, KxSide::Client, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorRig rig(c.mode);
        rig.host.SetVerdict(3);
        const std::string packet = Message("a message");
        const Outcome out = rig.Feed(packet, c.side);
        EXPECT_EQ(std::vector<YmsgVerdict>{c.scanned ? YmsgVerdict::Drop : YmsgVerdict::Forward}, out.verdicts);
        EXPECT_EQ(packet, c.scanned ? out.dropped : out.forwarded);
        EXPECT_EQ(std::vector<bool>{c.scanned}, out.stored);
        EXPECT_EQ(c.scanned ? 1u : 0u, rig.Scans().size());
    }
}

TEST_F(YmsgInspectorTest, ServiceTypesSelectWhatIsScanned) {
    struct Case {
        const char* name;
        std::string packet;
        bool scanned;
        const char* text;
        const char* id;
    };
    const Case cases[] = {
        {"type 6", Message("six"), true, "six", "bob"},
        {"type 75 with inner packet", P2P(75, "p2p text"), true, "p2p text", "carol"},
        {"type 79 with inner packet", P2P(79, "seventy-nine"), true, "seventy-nine", "carol"},
        {"type 75 of length 0", YmsgPacketBuilder().Service(75).Text(), false, "", ""},
        // An inner packet of a type of its own is read with the chat message's keys.
        // Any content of its own puts the packet inside behind it, a single byte too.
        {"type 75 with one byte of its own",
         YmsgPacketBuilder().Service(75).Raw("5").Text() + YmsgPacketBuilder().Service(6).Pair(14, "one byte").Text(),
         true, "one byte", ""},
        {"type 75 with an inner packet of another type",
         P2P(75, "", false) + YmsgPacketBuilder().Service(10).Pair(5, "dave").Pair(14, "inner status").Text(), true,
         "inner status", "dave"},
        {"type 10", Message("status", "bob", 10), false, "", ""},
    };
    size_t scans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet, Feed(c.packet).forwarded);
        const std::vector<RecordedScan> recorded = Scans();
        if (c.scanned) {
            ASSERT_EQ(++scans, recorded.size());
            EXPECT_EQ(c.text, recorded.back().text);
            EXPECT_EQ(c.id, recorded.back().id);
        } else {
            EXPECT_EQ(scans, recorded.size());
        }
    }
}

TEST_F(YmsgInspectorTest, MessageWithoutKey14IsScannedWithNullText) {
    const std::string packet = YmsgPacketBuilder().Service(6).Pair(1, "alice").Pair(5, "bob").Text();
    EXPECT_EQ(packet, Feed(packet).forwarded);
    const std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_TRUE(scans[0].textIsNull);
    EXPECT_EQ(0u, scans[0].textLength);
    EXPECT_EQ("bob", scans[0].id);
}

TEST_F(YmsgInspectorTest, PacketBehindALonePeerToPeerPacketIsScannedAsItsInnerOne) {
    // A peer-to-peer packet with nothing behind it yet (a typing notice) goes on at once; the
    // packet that comes next, however much later and whatever its type, is read by the peer as
    // the one inside it, so its text is scanned and it is dropped alone when blocked.
    host.BlockText("bad");
    const std::string outer = P2P(75, "", false);
    EXPECT_EQ(outer, Feed(outer).forwarded);
    const std::string inner = YmsgPacketBuilder().Service(10).Pair(5, "carol").Pair(14, "bad").Text();
    const std::string next = Message("next");
    const Outcome out = Feed(inner + next);
    EXPECT_EQ(inner, out.dropped);
    EXPECT_EQ(next, out.forwarded);
    std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(2u, scans.size());
    EXPECT_EQ("bad", scans[0].text);
    EXPECT_EQ("carol", scans[0].id);

    // A packet without a text behind one is not shown to the scanner: a keep-alive after a
    // typing notice is no message.
    EXPECT_EQ(outer, Feed(outer).forwarded);
    const std::string ping = YmsgPacketBuilder().Service(18).Pair(5, "carol").Text();
    EXPECT_EQ(ping, Feed(ping).forwarded);
    EXPECT_EQ(2u, Scans().size());
}

TEST_F(YmsgInspectorTest, PacketsOfOneFeedAreEachDecidedAndABlockedOneDropsOnlyItself) {
    host.BlockText("bad");
    struct Case {
        const char* name;
        std::string blocked;
    };
    const Case cases[] = {
        {"type 6", Message("bad")},
        {"type 75 outer and inner", P2P(75, "bad")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Message("fine");
        const std::string after = Message("good") + YmsgPacketBuilder().Service(10).Pair(7, "x").Text();
        const Outcome out = Feed(before + c.blocked + after);
        EXPECT_EQ(before + after, out.forwarded);
        EXPECT_EQ(c.blocked, out.dropped);
        EXPECT_EQ(YmsgVerdict::Drop, out.verdicts[1]);
        EXPECT_EQ(0u, inspector.Held(KxSide::Client));
    }
    const std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(6u, scans.size());
    EXPECT_EQ("fine", scans[0].text);
    EXPECT_EQ("bad", scans[1].text);
    EXPECT_EQ("good", scans[2].text);
}

TEST_F(YmsgInspectorTest, PacketCutByTheFeedBoundaryWaitsAndIsScannedWhole) {
    struct Case {
        const char* name;
        std::string packet;
        size_t cut;
        const char* text;
    };
    const std::string message = Message("the word is in the tail");
    const std::string p2p = P2P(75, "inner text");
    const size_t outer = P2P(75, "", false).size();
    const Case cases[] = {
        {"inside the header", message, 7, "the word is in the tail"},
        {"inside the text", message, message.size() - 12, "the word is in the tail"},
        {"inside the inner header", p2p, outer + 19, "inner text"},
        {"inside the inner text", p2p, p2p.size() - 8, "inner text"},
    };
    size_t scans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome first = Feed(c.packet.substr(0, c.cut));
        EXPECT_TRUE(first.verdicts.empty()) << "nothing goes on before the packet is whole";
        EXPECT_EQ(c.cut, inspector.Held(KxSide::Client));
        EXPECT_EQ(scans, Scans().size());
        EXPECT_EQ(c.packet, Feed(c.packet.substr(c.cut)).forwarded);
        const std::vector<RecordedScan> recorded = Scans();
        ASSERT_EQ(++scans, recorded.size());
        EXPECT_EQ(c.text, recorded.back().text);
    }
}

TEST_F(YmsgInspectorTest, BlockedPacketCutByTheFeedBoundaryIsDroppedWholeWhileTheOtherSideFlows) {
    host.BlockText("bad");
    const std::string blocked = Message("bad");
    const std::string innocent = Message("good");
    const size_t cut = blocked.size() - 4;
    EXPECT_TRUE(Feed(blocked.substr(0, cut)).verdicts.empty());
    // Traffic of the other side is not held up by the packet waiting on this one.
    const std::string reply = Message("reply");
    EXPECT_EQ(reply, Feed(reply, KxSide::Server).forwarded);
    // A feed that completes the unit and holds nothing else ends in a drop and then "need more".
    const Outcome rest = Feed(blocked.substr(cut, 3));
    EXPECT_TRUE(rest.verdicts.empty());
    const Outcome last = Feed(blocked.substr(cut + 3));
    EXPECT_EQ(std::vector<YmsgVerdict>{YmsgVerdict::Drop}, last.verdicts);
    EXPECT_EQ(blocked, last.dropped);
    EXPECT_EQ(innocent, Feed(innocent).forwarded);
    EXPECT_EQ(2u, Scans().size());
}

TEST_F(YmsgInspectorTest, PacketLongerThanAReceiveIsScannedWholeAndTheNextOneFound) {
    // 20 + length beyond a 4096-byte receive: collected over several feeds and scanned whole; its
    // rest is never read as a header of its own, so the packet after it is found as well.
    host.BlockText("bad");
    const std::string longMessage = Message(std::string(6000, 'x'));
    const std::string stream = longMessage + Message("next") + Message("bad") + Message("last");
    std::string forwarded;
    for (size_t at = 0; at < stream.size(); at += 4096)
        forwarded += Feed(stream.substr(at, 4096)).forwarded;
    EXPECT_TRUE(forwarded == longMessage + Message("next") + Message("last")) << forwarded.size();
    const std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(4u, scans.size());
    EXPECT_EQ(std::string(6000, 'x'), scans[0].text);
    EXPECT_EQ("next", scans[1].text);
    EXPECT_EQ("bad", scans[2].text);
    EXPECT_EQ("last", scans[3].text);
}

TEST(YmsgInspectorCutTest, EveryCutOfAStreamGivesTheSameDecisions) {
    const std::string blocked = Message("bad");
    const std::string stream = Message("one") + P2P(75, "two") + blocked + "not a packet" + Message("three");
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        InspectorRig rig;
        rig.host.BlockText("bad");
        const Outcome first = rig.Feed(stream.substr(0, cut));
        const Outcome second = rig.Feed(stream.substr(cut));
        ASSERT_EQ(KX_OK, first.failure);
        ASSERT_EQ(KX_OK, second.failure);
        ASSERT_EQ(blocked, first.dropped + second.dropped);
        ASSERT_EQ(Message("one") + P2P(75, "two") + "not a packet" + Message("three"),
                  first.forwarded + second.forwarded);
        ASSERT_EQ(0u, rig.inspector.Held(KxSide::Client));
        ASSERT_EQ(4u, rig.Scans().size());
    }
}

TEST_F(YmsgInspectorTest, WhatIsHeldWhenTheSenderGoesIsDecidedAsFarAsItCame) {
    const std::string innocent = Message("cut short");
    const std::string blocked = Message("bad and then some");
    struct Case {
        const char* name;
        std::string held;
        YmsgVerdict decision;
    };
    const Case cases[] = {
        {"a message that never completes", innocent.substr(0, innocent.size() - 3), YmsgVerdict::Forward},
        {"a blocked word that arrived before the cut", blocked.substr(0, blocked.size() - 6), YmsgVerdict::Drop},
        {"a header's first bytes", innocent.substr(0, 9), YmsgVerdict::Forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorRig rig;
        rig.host.BlockTextContaining("bad");
        EXPECT_TRUE(rig.Feed(c.held).verdicts.empty());
        const Outcome out = rig.Finish();
        EXPECT_EQ(std::vector<YmsgVerdict>{c.decision}, out.verdicts);
        EXPECT_EQ(c.held, c.decision == YmsgVerdict::Drop ? out.dropped : out.forwarded);
        EXPECT_EQ(0u, rig.inspector.Held(KxSide::Client));
    }
}

TEST_F(YmsgInspectorTest, WithoutMemoryTheDecisionIsToFailRatherThanForwardUnscanned) {
    // Forwarding a message that could not be shown to the scanner would let it through.
    struct Case {
        const char* name;
        std::string bytes;
        size_t failingSize;
        std::vector<std::string> logged; // the lines that say so
        std::string before;              // fed first, with memory
    };
    const std::string text = "no memory for me";
    const std::string message = Message(text, "bob-the-second");
    const Case cases[] = {
        // The packet is read where it arrived; the copy it needs is its message's (and a zero).
        {"the message's copy", message, text.size() + 1, {"!!! <ymsgtest> There is not enough memory - "}, ""},
        // A unit cut by the feed is kept by the framer until its rest comes.
        {"the framer's hold", message.substr(0, 30), 256, {}, ""},
        // Behind a lone peer-to-peer packet, the next packet's text is read as its inner message's.
        {"a late inner packet's text",
         YmsgPacketBuilder().Service(10).Pair(14, text).Text(),
         text.size() + 1,
         {"!!! <ymsgtest> There is not enough memory - ", "!!! <ymsgtest> *** ScanPacket error: -7 - "},
         P2P(75, "", false)},
    };
    ASSERT_TRUE(YmsgLogCapture::Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorRig rig;
        Outcome out;
        if (!c.before.empty()) {
            EXPECT_EQ(c.before, rig.Feed(c.before).forwarded);
        }
        YmsgLogCapture::Take();
        {
            ScopedAllocationFailure failure(c.failingSize);
            out = rig.Feed(c.bytes);
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_EQ(std::vector<YmsgVerdict>{YmsgVerdict::Fail}, out.verdicts);
        EXPECT_EQ(KX_ERR_NO_MEMORY, out.failure);
        const std::string log = YmsgLogCapture::Take();
        for (const std::string& line : c.logged)
            EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST(YmsgInspectorScopeTest, TheAllTextScopeCollectsItsServicesWholeAndReadsTheirKeys) {
    // A conference invitation carries its text under key 58: cut by the feed, it waits whole.
    InspectorRig rig(kInspectClientOutbound, YmsgScope::AllText);
    rig.host.BlockText("join us");
    const std::string invitation = YmsgPacketBuilder()
                                       .Service(0x18)
                                       .Pair(1, "alice")
                                       .Pair(52, "carol")
                                       .Pair(57, "room")
                                       .Pair(58, "join us")
                                       .Text();
    EXPECT_TRUE(rig.Feed(invitation.substr(0, 30)).verdicts.empty()) << "nothing goes before the unit is whole";
    const Outcome out = rig.Feed(invitation.substr(30));
    EXPECT_EQ(std::vector<YmsgVerdict>{YmsgVerdict::Drop}, out.verdicts);
    ASSERT_FALSE(rig.Scans().empty());
    EXPECT_EQ("join us", rig.Scans()[0].text);
}

TEST(YmsgInspectorFlowTest, PiecesOfAFlowingPacketAreNotDecodedAsHeaders) {
    // The last piece of an inbound message is shorter than a header: it is bytes to forward,
    // with nothing to report.
    InspectorRig rig;
    const std::string message = Message(std::string(200, 'x'));
    Outcome out = rig.Feed(message.substr(0, message.size() - 10), KxSide::Server);
    const Outcome rest = rig.Feed(message.substr(message.size() - 10), KxSide::Server);
    out.forwarded += rest.forwarded;
    out.results.insert(out.results.end(), rest.results.begin(), rest.results.end());
    EXPECT_EQ(message, out.forwarded);
    EXPECT_EQ(std::vector<KxResult>(out.results.size(), KX_OK), out.results);
}

TEST(YmsgInspectorFlowTest, ASideOfUnknownFlowIsForwardedWithoutAScan) {
    ASSERT_TRUE(YmsgLogCapture::Open());
    InspectorRig rig(2);
    rig.host.SetVerdict(3);
    const std::string message = Message("hello");
    YmsgLogCapture::Take();
    EXPECT_EQ(message, rig.Feed(message).forwarded);
    EXPECT_TRUE(rig.Scans().empty());
    EXPECT_NE(std::string::npos, YmsgLogCapture::Take().find("@@@ <ymsgtest> Do nothing for this packet. - "));
}

TEST_F(YmsgInspectorTest, AnIdThatFillsTheItemIsCutToThirtyOneBytesAndEnded) {
    const std::string id(32, 'r');
    EXPECT_EQ(Message("hello", id), Feed(Message("hello", id)).forwarded);
    const std::vector<RecordedScan> scans = Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_EQ(id.substr(0, 31), scans[0].id) << "the item's buffer keeps its terminating zero";
    EXPECT_EQ(32u, scans[0].idLength);
}

} // namespace
