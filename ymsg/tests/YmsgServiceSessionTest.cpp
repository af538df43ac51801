// The YMSG worker end to end over loopback sockets: what is scanned, with what, and which bytes
// reach the other side.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "BufferedSocket.h"
#include "SkipSession.h"
#include "YmsgFrameDecoder.h"
#include "YmsgServiceSession.h"
#include "YmsgServiceSocket.h"
#include "YmsgSessionRig.h"
#include "YmsgTestSupport.h"

using namespace YmsgRig;
using namespace KxTest;

namespace {

std::string Message(const std::string& text, const std::string& to = "bob", uint16_t service = 6) {
    return Bytes(
        YmsgPacketBuilder().Service(service).Pair(1, "alice").Pair(5, to).Pair(14, text).Pair(97, "1").Build());
}

// A peer-to-peer packet: its own content, then (optionally) a second packet carrying the message.
std::string P2P(uint16_t service, const std::string& innerText, bool withInner = true) {
    std::string outer =
        Bytes(YmsgPacketBuilder().Service(service).Pair(4, "alice").Pair(5, "bob").Pair(13, "5").Build());
    if (!withInner)
        return outer;
    return outer + Bytes(YmsgPacketBuilder().Service(6).Pair(5, "carol").Pair(14, innerText).Build());
}

const int kQuietMs = 150;

class YmsgServiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Ok()); }
    SessionRig rig;
};

TEST_F(YmsgServiceSessionTest, OutboundMessageIsScannedWithCleanTextAndIdAndForwardedUnchanged) {
    const std::string packet = Message("<font face=\"Arial\">\x1b[1mhello\x1b[x1m</font>");
    EXPECT_EQ(0, rig.Deliver(0, packet));
    EXPECT_EQ(packet, ReceiveBytes(rig.server, packet.size()));
    ASSERT_NE(nullptr, dynamic_cast<CYmsgServiceSession*>(rig.session->GetWorker()));

    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_EQ(6u, scans[0].kind);
    EXPECT_EQ(1u, scans[0].count);
    EXPECT_EQ(sizeof(ScanItem), scans[0].itemSize);
    EXPECT_FALSE(scans[0].textIsNull);
    EXPECT_EQ("hello", scans[0].text);
    EXPECT_EQ(5u, scans[0].textLength);
    EXPECT_EQ("bob", scans[0].id);
    EXPECT_EQ(3u, scans[0].idLength);
}

TEST_F(YmsgServiceSessionTest, OnlyVerdictThreeBlocksAndTheNextPacketIsHandledNormally) {
    struct Case {
        int32_t verdict;
        bool forwarded;
    };
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {4, true}, {-1, true}, {3, false}};
    int expectedScans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("verdict " + std::to_string(c.verdict));
        rig.host.SetVerdict(c.verdict);
        const std::string packet = Message("text " + std::to_string(c.verdict));
        EXPECT_EQ(0, rig.Deliver(0, packet));
        ++expectedScans;
        EXPECT_EQ(c.forwarded ? packet : std::string(), ReceiveAny(rig.server, kQuietMs));
        EXPECT_FALSE(rig.session->IsSessionClosed());
    }
    rig.host.SetVerdict(0);
    const std::string next = Message("after the block");
    EXPECT_EQ(0, rig.Deliver(0, next));
    EXPECT_EQ(next, ReceiveBytes(rig.server, next.size()));
    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(static_cast<size_t>(expectedScans + 1), scans.size());
    EXPECT_EQ("after the block", scans.back().text);
}

TEST_F(YmsgServiceSessionTest, InboundMessagesAreForwardedWithoutScan) {
    rig.host.SetVerdict(3);
    const std::string packet = Message("from the server");
    EXPECT_EQ(0, rig.Deliver(1, packet));
    EXPECT_EQ(packet, ReceiveBytes(rig.client, packet.size()));
    EXPECT_TRUE(rig.host.Scans().empty());
}

TEST(YmsgServiceSessionModeTest, ModeOneScansWhatArrivesOnSocketOne) {
    SessionRig rig(kInspectServerOutbound);
    ASSERT_TRUE(rig.Ok());
    rig.host.SetVerdict(3);
    const std::string fromClient = Message("client side");
    EXPECT_EQ(0, rig.Deliver(0, fromClient));
    EXPECT_EQ(fromClient, ReceiveBytes(rig.server, fromClient.size()));
    EXPECT_TRUE(rig.host.Scans().empty());

    const std::string fromServer = Message("server side");
    EXPECT_EQ(0, rig.Deliver(1, fromServer));
    EXPECT_EQ("", ReceiveAny(rig.client, kQuietMs));
    ASSERT_EQ(1u, rig.host.Scans().size());
    EXPECT_EQ("server side", rig.host.Scans()[0].text);
}

TEST(YmsgServiceSessionModeTest, ModeTwoAndNonYmsgFirstArrivalGetTheSkipWorker) {
    struct Case {
        const char* name;
        uint32_t mode;
        std::string first;
    };
    const Case cases[] = {
        {"mode 2", 2, Message("never looked at")},
        {"non-YMSG bytes", kInspectClientOutbound, std::string("GET / HTTP/1.0\r\n\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(c.mode);
        ASSERT_TRUE(rig.Ok());
        rig.host.SetVerdict(3);
        EXPECT_EQ(0, rig.Deliver(0, c.first));
        EXPECT_EQ(c.first, ReceiveBytes(rig.server, c.first.size()));
        EXPECT_NE(nullptr, dynamic_cast<CSkipSession*>(rig.session->GetWorker()));
        // The choice holds for the whole connection, in both directions.
        const std::string later = Message("later message");
        EXPECT_EQ(0, rig.Deliver(0, later));
        EXPECT_EQ(later, ReceiveBytes(rig.server, later.size()));
        const std::string reply = Message("from the server") + "tail";
        EXPECT_EQ(0, rig.Deliver(1, reply));
        EXPECT_EQ(reply, ReceiveBytes(rig.client, reply.size()));
        EXPECT_TRUE(rig.host.Scans().empty());
    }
}

TEST(YmsgServiceSessionModeTest, TheChoiceWaitsForFourBytes) {
    SessionRig rig;
    ASSERT_TRUE(rig.Ok());
    rig.host.BlockText("bad");
    const std::string blocked = Message("bad");
    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(0, 3)));
    EXPECT_EQ(nullptr, rig.session->GetWorker());
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
    const std::string next = Message("next");
    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(3) + next));
    EXPECT_NE(nullptr, dynamic_cast<CYmsgServiceSession*>(rig.session->GetWorker()));
    EXPECT_EQ(next, ReceiveBytes(rig.server, next.size()));
    EXPECT_EQ(2u, rig.host.Scans().size());
}

TEST_F(YmsgServiceSessionTest, PacketBehindALonePeerToPeerPacketIsScannedAsItsInnerOne) {
    // A peer-to-peer packet with nothing behind it yet (a typing notice) goes on at once; the
    // packet that comes next, however much later and whatever its type, is read by the peer as
    // the one inside it, so its text is scanned and it is dropped alone when blocked.
    rig.host.BlockText("bad");
    const std::string outer = P2P(75, "", false);
    EXPECT_EQ(0, rig.Deliver(0, outer));
    EXPECT_EQ(outer, ReceiveBytes(rig.server, outer.size()));
    const std::string inner = Bytes(YmsgPacketBuilder().Service(10).Pair(5, "carol").Pair(14, "bad").Build());
    const std::string next = Message("next");
    EXPECT_EQ(0, rig.Deliver(0, inner + next));
    EXPECT_EQ(next, ReceiveBytes(rig.server, next.size()));
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(2u, scans.size());
    EXPECT_EQ("bad", scans[0].text);
    EXPECT_EQ("carol", scans[0].id);

    // A packet without a text behind one is not shown to the scanner: a keep-alive after a
    // typing notice is no message.
    EXPECT_EQ(0, rig.Deliver(0, outer));
    const std::string ping = Bytes(YmsgPacketBuilder().Service(18).Pair(5, "carol").Build());
    EXPECT_EQ(0, rig.Deliver(0, ping));
    EXPECT_EQ(outer + ping, ReceiveBytes(rig.server, outer.size() + ping.size()));
    EXPECT_EQ(2u, rig.host.Scans().size());
}

TEST_F(YmsgServiceSessionTest, ServiceTypesSelectWhatIsScanned) {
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
        {"type 75 of length 0", Bytes(YmsgPacketBuilder().Service(75).Build()), false, "", ""},
        {"type 10", Message("status", "bob", 10), false, "", ""},
    };
    size_t scans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, rig.Deliver(0, c.packet));
        EXPECT_EQ(c.packet, ReceiveBytes(rig.server, c.packet.size()));
        std::vector<RecordedScan> recorded = rig.host.Scans();
        if (c.scanned) {
            ASSERT_EQ(++scans, recorded.size());
            EXPECT_EQ(c.text, recorded.back().text);
            EXPECT_EQ(c.id, recorded.back().id);
        } else {
            EXPECT_EQ(scans, recorded.size());
        }
    }
}

TEST_F(YmsgServiceSessionTest, MessageWithoutKey14IsScannedWithNullText) {
    const std::string packet = Bytes(YmsgPacketBuilder().Service(6).Pair(1, "alice").Pair(5, "bob").Build());
    EXPECT_EQ(0, rig.Deliver(0, packet));
    EXPECT_EQ(packet, ReceiveBytes(rig.server, packet.size()));
    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_TRUE(scans[0].textIsNull);
    EXPECT_EQ(0u, scans[0].textLength);
    EXPECT_EQ("bob", scans[0].id);
}

TEST_F(YmsgServiceSessionTest, TwoPacketsInOneReceiveAreEachInspected) {
    const std::string both = Message("first") + Message("second");
    EXPECT_EQ(0, rig.Deliver(0, both));
    EXPECT_EQ(both, ReceiveBytes(rig.server, both.size()));
    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(2u, scans.size());
    EXPECT_EQ("first", scans[0].text);
    EXPECT_EQ("second", scans[1].text);
}

TEST_F(YmsgServiceSessionTest, BlockedMessageBehindAnInnocentOneInOneReceiveIsDropped) {
    rig.host.BlockText("bad");
    const std::string innocent = Message("fine");
    const std::string after = Message("also fine");
    EXPECT_EQ(0, rig.Deliver(0, innocent + Message("bad") + after));
    EXPECT_EQ(innocent + after, ReceiveBytes(rig.server, innocent.size() + after.size()));
    EXPECT_EQ("", ReceiveAny(rig.server, 50));
    EXPECT_EQ(3u, rig.host.Scans().size());
}

TEST_F(YmsgServiceSessionTest, PacketSplitAcrossReceivesIsForwardedInOrder) {
    const std::string packet = Message("split here");
    const size_t cut = packet.size() - 5;
    EXPECT_EQ(0, rig.Deliver(0, packet.substr(0, cut)));
    EXPECT_EQ(0, rig.Deliver(0, packet.substr(cut)));
    EXPECT_EQ(packet, ReceiveBytes(rig.server, packet.size()));
    EXPECT_EQ("", ReceiveAny(rig.server, 50));
}

TEST_F(YmsgServiceSessionTest, BlockedPacketDropsOnlyItsOwnBytesWithinOneReceive) {
    rig.host.BlockText("bad");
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
        const std::string innocent = Message("good") + Bytes(YmsgPacketBuilder().Service(10).Pair(7, "x").Build());
        EXPECT_EQ(0, rig.Deliver(0, c.blocked + innocent));
        EXPECT_EQ(innocent, ReceiveBytes(rig.server, innocent.size()));
        EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
        EXPECT_EQ(0u, dynamic_cast<CYmsgServiceSession*>(rig.session->GetWorker())->GetHeld(0));
    }
}

TEST_F(YmsgServiceSessionTest, PacketCutByTheReceiveBoundaryWaitsAndIsScannedWhole) {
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
        EXPECT_EQ(0, rig.Deliver(0, c.packet.substr(0, c.cut)));
        EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs)) << "nothing goes on before the packet is whole";
        EXPECT_EQ(scans, rig.host.Scans().size());
        EXPECT_EQ(0, rig.Deliver(0, c.packet.substr(c.cut)));
        EXPECT_EQ(c.packet, ReceiveBytes(rig.server, c.packet.size()));
        std::vector<RecordedScan> recorded = rig.host.Scans();
        ASSERT_EQ(++scans, recorded.size());
        EXPECT_EQ(c.text, recorded.back().text);
    }
}

TEST_F(YmsgServiceSessionTest, BlockedPacketSplitByTheReceiveBoundaryIsDroppedWhole) {
    rig.host.BlockText("bad");
    const std::string blocked = Message("bad");
    const std::string innocent = Message("good");
    const size_t cut = blocked.size() - 4;

    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(0, cut)));
    // Traffic of the other direction is not held up by the packet waiting on this one.
    const std::string reply = Message("reply");
    EXPECT_EQ(0, rig.Deliver(1, reply));
    EXPECT_EQ(reply, ReceiveBytes(rig.client, reply.size()));

    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(cut) + innocent));
    EXPECT_EQ(innocent, ReceiveBytes(rig.server, innocent.size()));
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
    EXPECT_EQ(2u, rig.host.Scans().size());
}

TEST(YmsgServiceSessionRelayTest, PacketLongerThanTheReceiveBufferIsScannedWholeAndTheNextOneFound) {
    // 20 + length beyond the 4096-byte buffer: collected over several receives and scanned whole;
    // its rest is never read as a header of its own, so the packet after it is found as well.
    SessionRig rig(kInspectClientOutbound, false);
    ASSERT_TRUE(rig.Ok());
    rig.host.BlockText("bad");
    rig.StartRelay();
    const std::string longMessage = Message(std::string(6000, 'x'));
    const std::string next = Message("next");
    const std::string blocked = Message("bad");
    const std::string last = Message("last");
    ASSERT_TRUE(SendAll(rig.client, longMessage + next + blocked + last));
    const std::string expected = longMessage + next + last;
    const std::string got = ReceiveBytes(rig.server, expected.size());
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
    rig.StopRelay();
    std::vector<RecordedScan> scans = rig.host.Scans();
    ASSERT_EQ(4u, scans.size());
    EXPECT_EQ(std::string(6000, 'x'), scans[0].text);
    EXPECT_EQ("next", scans[1].text);
    EXPECT_EQ("bad", scans[2].text);
    EXPECT_EQ("last", scans[3].text);
}

TEST_F(YmsgServiceSessionTest, ArrivalUsedUpByDroppingSendsNothingAndDoesNotWait) {
    rig.host.BlockText("bad");
    const std::string blocked = Message("bad");
    const size_t cut = blocked.size() - 6;
    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(0, cut)));
    EXPECT_EQ(0, rig.Deliver(0, blocked.substr(cut, 3)));
    // The last three bytes: delivered from another thread so that a worker waiting in a receive
    // shows as a timeout rather than a hung test.
    std::future<int> last = std::async(std::launch::async, [&] { return rig.Deliver(0, blocked.substr(cut + 3)); });
    if (last.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        rig.session->CloseSession();
        last.wait();
        FAIL() << "the worker waited for data after dropping a whole arrival";
    }
    EXPECT_EQ(0, last.get());
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
    EXPECT_FALSE(rig.session->IsSessionClosed());
    const std::string next = Message("next");
    EXPECT_EQ(0, rig.Deliver(0, next));
    EXPECT_EQ(next, ReceiveBytes(rig.server, next.size()));
}

TEST(YmsgServiceSessionCutTest, EveryCutOfAPacketPairForwardsExactlyTheSentBytes) {
    const std::string pair = Message("one") + P2P(75, "two");
    for (size_t cut = 1; cut < pair.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        SessionRig rig;
        ASSERT_TRUE(rig.Ok());
        ASSERT_EQ(0, rig.Deliver(0, pair.substr(0, cut)));
        ASSERT_EQ(0, rig.Deliver(0, pair.substr(cut)));
        ASSERT_EQ(pair, ReceiveBytes(rig.server, pair.size()));
        ASSERT_EQ("", ReceiveAny(rig.server, 20));
    }
}

TEST_F(YmsgServiceSessionTest, ClosedDestinationEndsTheSession) {
    rig.session->GetSocket(1).Close();
    EXPECT_EQ(0, rig.Deliver(0, Message("nowhere to go")));
    EXPECT_TRUE(rig.session->IsSessionClosed());
    EXPECT_EQ(nullptr, rig.session->GetWorker());
}

TEST(YmsgServiceSocketTest, SendToClosedDestinationIsMinusElevenClosedByPeer) {
    SessionRig rig(kInspectClientOutbound);
    ASSERT_TRUE(rig.Ok());
    CBufferedSocket& source = rig.session->GetSocket(0);
    CBufferedSocket& destination = rig.session->GetSocket(1);
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(true);
    CYmsgServiceSocket socket;
    socket.SetSource(&source);
    socket.SetDestination(&destination);
    socket.SetDecoder(&decoder);
    CYmsgServicePacket packet;
    const std::string bytes = Message("hi");
    ASSERT_TRUE(SendAll(rig.client, bytes) && WaitReadable(rig.sessionClient, bytes.size()));
    ASSERT_EQ(0, source.ReceiveBuffer());
    ASSERT_EQ(0, socket.RecvServicePacket(packet));
    EXPECT_EQ(bytes.size(), packet.GetWholePacketSize());
    EXPECT_EQ(0u, source.GetDataSize());
    destination.Close();

    struct Case {
        int direction;
        const char* text;
    };
    const Case cases[] = {
        {0, "[Outbound] Closed by peer"}, {1, "[Inbound] Closed by peer"}, {99, "[Unknown] Closed by peer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        socket.SetDirection(c.direction);
        EXPECT_EQ(-11, socket.SendPacket(packet));
        EXPECT_EQ(c.text, socket.FormatSocketError(&destination, -1));
    }
}

TEST(YmsgServiceSocketTest, WithoutSourceOrFramerNothingIsTakenAndNothingSent) {
    CYmsgServiceSocket socket;
    CYmsgServicePacket packet;
    EXPECT_EQ(-11, socket.RecvServicePacket(packet));
    EXPECT_EQ(0u, packet.GetWholePacketSize());
    EXPECT_EQ(0, socket.SendPacket(packet)) << "no piece: nothing to send";
}

TEST(YmsgServiceSocketTest, NoMemoryToStoreAMessageClosesTheSessionWithoutForwardingIt) {
    // Forwarding a message that could not be shown to the scanner would let it through.
    SessionRig rig(kInspectClientOutbound);
    ASSERT_TRUE(rig.Ok());
    const std::string first = Message("first");
    ASSERT_EQ(0, rig.Deliver(0, first));
    ASSERT_EQ(first, ReceiveBytes(rig.server, first.size()));
    // The packet is read where it arrived; the copy it needs is its message's (with a terminator).
    const std::string text = "no memory for me";
    const std::string packet = Message(text, "bob-the-second");
    {
        ScopedAllocationFailure failure(text.size() + 1);
        EXPECT_EQ(0, rig.Deliver(0, packet));
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_TRUE(rig.session->IsSessionClosed());
    EXPECT_EQ("", ReceiveAny(rig.server, kQuietMs));
}

TEST(YmsgServiceSessionDirectionTest, InspectionModeAndIndexGiveTheDirection) {
    struct Case {
        uint32_t mode;
        int index;
        int direction;
    };
    const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 0}, {1, 0, 1}, {2, 0, 99}, {2, 1, 99}, {7, 0, 99}};
    CYmsgServiceSession worker;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " index " + std::to_string(c.index));
        EXPECT_EQ(c.direction, worker.GetPacketDirection(c.mode, c.index));
    }
}

TEST(YmsgServiceSessionRelayTest, CloseFromAnotherThreadWakesASessionBlockedSending) {
    SessionRig rig(kInspectClientOutbound, false);
    ASSERT_TRUE(rig.Ok());
    rig.StartRelay();
    // The server never reads: the worker's send toward it blocks once the buffers are full.
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        const std::string message = Message(std::string(4000, 'm'));
        while (!stop && SendAll(rig.client, message)) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::future<void> closed = std::async(std::launch::async, [&] { rig.session->CloseSession(); });
    EXPECT_EQ(std::future_status::ready, closed.wait_for(std::chrono::seconds(5)));
    stop = true;
    rig.StopRelay();
    EXPECT_EQ(0, rig.relayResult.load());
    CloseSocket(rig.client); // ends the writer's blocked send
    writer.join();
}

TEST(YmsgServiceSessionRelayTest, LongUninspectedPacketSentLastIsFlushedWhole) {
    SessionRig rig(kInspectClientOutbound, false);
    ASSERT_TRUE(rig.Ok());
    rig.StartRelay();
    const std::string last = Bytes(YmsgPacketBuilder().Service(10).Pair(14, std::string(30000, 's')).Build());
    const std::string all = Message("first") + last;
    ASSERT_TRUE(SendAll(rig.client, all));
    EXPECT_TRUE(ReceiveBytes(rig.server, all.size()) == all);
    rig.StopRelay();
}

TEST(YmsgServiceSessionRelayTest, RelayBlocksOneMessageAndPassesEverythingElse) {
    SessionRig rig(kInspectClientOutbound, false);
    ASSERT_TRUE(rig.Ok());
    rig.host.BlockText("bad");
    rig.StartRelay();
    const std::string good = Message("good");
    ASSERT_TRUE(SendAll(rig.client, Message("bad") + good));
    EXPECT_EQ(good, ReceiveBytes(rig.server, good.size()));
    const std::string reply = Message("bad", "alice");
    ASSERT_TRUE(SendAll(rig.server, reply));
    EXPECT_EQ(reply, ReceiveBytes(rig.client, reply.size()));
    rig.StopRelay();
    EXPECT_EQ(2u, rig.host.Scans().size()) << "both outgoing messages, not the inbound one";
}

} // namespace
