// The YMSG worker as the shell around the inspection decision: the flow it logs, the texts
// of its socket failures, and, over loopback sockets, that the decisions reach the sockets and the
// session chooses and drops its worker as it should.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BufferedSocket.h"
#include "SkipSession.h"
#include "YmsgServiceSession.h"
#include "YmsgLogCapture.h"
#include "YmsgServiceSocket.h"
#include "YmsgSessionRig.h"
#include "YmsgTestSupport.h"

using namespace YmsgRig;
using namespace KxTest;

namespace {

std::string Message(const std::string& text, const std::string& to = "bob") {
    return YmsgPacketBuilder().Service(6).Pair(1, "alice").Pair(5, to).Pair(14, text).Pair(97, "1").Text();
}

YmsgDecision Forward(const std::string& bytes, bool stored) {
    YmsgDecision d;
    d.verdict = YmsgVerdict::Forward;
    d.bytes = CYmsgByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    d.stored = stored;
    return d;
}

TEST(YmsgServiceSessionDirectionTest, InspectionModeAndSideGiveTheFlow) {
    struct Case {
        uint32_t mode;
        KxSide side;
        YmsgFlow flow;
        int number; // as the log shows it
    };
    const std::string outbound = "@@@ <ymsgtest> This is outbound packet - ";
    const std::string inbound = "@@@ <ymsgtest> This is inbound packet - ";
    const std::string unclear = "@@@ <ymsgtest> Packet direction is unclear. - ";
    const Case cases[] = {
        {0, KxSide::Client, YmsgFlow::Outbound, 0}, {0, KxSide::Server, YmsgFlow::Inbound, 1},
        {1, KxSide::Server, YmsgFlow::Outbound, 0}, {1, KxSide::Client, YmsgFlow::Inbound, 1},
        {2, KxSide::Client, YmsgFlow::Unknown, 99}, {2, KxSide::Server, YmsgFlow::Unknown, 99},
        {7, KxSide::Client, YmsgFlow::Unknown, 99},
    };
    ASSERT_TRUE(YmsgLogCapture::Open());
    CYmsgServiceSession worker;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " side " + std::to_string(IndexOf(c.side)));
        YmsgLogCapture::Take();
        EXPECT_EQ(c.flow, worker.GetPacketDirection(c.mode, c.side));
        EXPECT_EQ(c.number, static_cast<int>(c.flow));
        const std::string& line = c.number == 0 ? outbound : c.number == 1 ? inbound : unclear;
        EXPECT_NE(std::string::npos, YmsgLogCapture::Take().find(line)) << line;
    }
}

TEST(YmsgServiceSessionTargetTest, NothingUnreadIsReceivedOnceAndPeekedAtNotTaken) {
    struct Case {
        const char* name;
        std::string sent; // by the peer, which then closes
        bool target;
    };
    const Case cases[] = {
        {"a YMSG stream", Message("hi"), true},
        {"another stream", "GET / HTTP/1.0\r\n\r\n", false},
        {"three bytes", "YMS", false},
        {"nothing before the close", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SOCKET mine = INVALID_SOCKET;
        SOCKET peer = INVALID_SOCKET;
        ASSERT_TRUE(MakePair(mine, peer));
        CBufferedSocket socket;
        ASSERT_EQ(KX_SOCKET_OK, socket.Attach(mine, 4096));
        ASSERT_TRUE(SendAll(peer, c.sent));
        CloseSocket(peer);
        ASSERT_TRUE(WaitReadable(mine, c.sent.size()));
        EXPECT_EQ(c.target, CYmsgServiceSession::IsTargetSession(socket));
        EXPECT_EQ(c.sent.size(), socket.GetDataSize()) << "what was looked at stays for the worker";
    }
}

TEST(YmsgServiceSocketTest, ForwardingToAClosedDestinationFailsWithTheFlowInItsText) {
    // A buffered socket that was never attached is closed: Send refuses it as a closed peer.
    CBufferedSocket destination;
    CYmsgServiceSocket socket;
    socket.SetDestination(&destination);
    const std::string bytes = Message("hi");
    struct Case {
        YmsgFlow flow;
        const char* text;
    };
    const Case cases[] = {{YmsgFlow::Outbound, "[Outbound] Closed by peer"},
                          {YmsgFlow::Inbound, "[Inbound] Closed by peer"},
                          {YmsgFlow::Unknown, "[Unknown] Closed by peer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        socket.SetDirection(c.flow);
        EXPECT_EQ(KX_ERR_CONNECTION, socket.SendPacket(Forward(bytes, true)));
        EXPECT_EQ(KX_ERR_CONNECTION, socket.SendPacket(Forward(bytes, false)));
        EXPECT_EQ(c.text, socket.FormatSocketError(&destination, KX_SOCKET_CLOSED));
    }
}

TEST(YmsgServiceSocketTest, WithoutSourceTheDecisionFailsAndAnEmptyPieceSendsNothing) {
    CYmsgServiceSocket socket;
    CYmsgInspector inspector(nullptr, kInspectClientOutbound);
    const YmsgDecision d = socket.RecvServicePacket(inspector, KxSide::Client);
    EXPECT_EQ(YmsgVerdict::Fail, d.verdict);
    EXPECT_EQ(KX_ERR_CONNECTION, d.result);
    EXPECT_EQ(KX_OK, socket.SendPacket(Forward(std::string(), false))) << "no bytes: nothing to send";
    EXPECT_EQ(KX_OK, socket.FlushSendBuffer()) << "no destination: nothing waits";
}

// The shell over real sockets: each row drives a fresh session arrival by arrival (each write is
// all readable before OnReceive runs), then closes it and reads both ends to their end, so what
// was forwarded is known exactly and nothing is left to a time window.
TEST(YmsgSessionShellTest, DecisionsReachTheSocketsAndTheSessionChoosesItsWorker) {
    enum class Worker { kNone, kYmsg, kSkip, kGone };
    struct Step {
        KxSide side;
        std::string bytes;
        Worker worker;          // the session's worker afterwards
        size_t failingSize = 0; // an allocation of this size fails during the arrival
    };
    struct Case {
        const char* name;
        uint32_t mode;
        std::vector<Step> steps;
        std::string toServer;
        std::string toClient;
        std::vector<std::string> scans;
        bool closeServerSideFirst = false;
    };
    const std::string bad = Message("bad");
    const std::string good = Message("good");
    const std::string reply = Message("bad", "alice");
    const std::string longMessage = Message(std::string(6000, 'x'));
    const std::string notYmsg = "GET / HTTP/1.0\r\n\r\n";
    const std::string noMemory = "no memory for me";
    const KxSide C = KxSide::Client;
    const KxSide S = KxSide::Server;
    const Case cases[] = {
        {"a blocked message is dropped; the rest passes both ways, long or short",
         kInspectClientOutbound,
         {{C, bad + good, Worker::kYmsg}, {S, reply, Worker::kYmsg}, {C, longMessage + good, Worker::kYmsg}},
         good + longMessage + good,
         reply,
         {"bad", "good", std::string(6000, 'x'), "good"}},
        {"three bytes wait for the choice of the worker",
         kInspectClientOutbound,
         {{C, bad.substr(0, 3), Worker::kNone}, {C, bad.substr(3) + good, Worker::kYmsg}},
         good,
         "",
         {"bad", "good"}},
        {"mode 1 inspects the server side",
         kInspectServerOutbound,
         {{C, bad, Worker::kYmsg}, {S, reply + good, Worker::kYmsg}},
         bad,
         good,
         {"bad", "good"}},
        {"four bytes are enough to choose",
         kInspectClientOutbound,
         {{C, bad.substr(0, 4), Worker::kYmsg}, {C, bad.substr(4) + good, Worker::kYmsg}},
         good,
         "",
         {"bad", "good"}},
        {"mode 2 is never looked at", 2, {{C, bad, Worker::kSkip}, {S, reply, Worker::kSkip}}, bad, reply, {}},
        {"mode 2 passes a first receive of three bytes at once", 2, {{C, "abc", Worker::kSkip}}, "abc", "", {}},
        {"a stream that does not start like YMSG is relayed untouched",
         kInspectClientOutbound,
         {{C, notYmsg, Worker::kSkip}, {C, bad, Worker::kSkip}},
         notYmsg + bad,
         "",
         {}},
        {"a closed server side ends the session",
         kInspectClientOutbound,
         {{C, good, Worker::kGone}},
         "",
         "",
         {"good"},
         true},
        {"without memory for a message the session ends without forwarding it",
         kInspectClientOutbound,
         {{C, good, Worker::kYmsg},
          {C, Message(noMemory, "bob-the-second") + good, Worker::kGone, noMemory.size() + 1}},
         good,
         "",
         {"good"}},
        // The framer cannot keep the start of a cut message: its decision's result ends the session.
        {"without memory to hold a cut message the session ends without forwarding it",
         kInspectClientOutbound,
         {{C, good, Worker::kYmsg}, {C, bad.substr(0, 30), Worker::kGone, 256}},
         good,
         "",
         {"good"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(c.mode);
        ASSERT_TRUE(rig.Ok());
        rig.host.BlockText("bad");
        if (c.closeServerSideFirst) {
            ASSERT_EQ(KX_SOCKET_OK, rig.session->GetSocket(KxSide::Server).Close());
        }
        for (const Step& step : c.steps) {
            if (step.failingSize != 0) {
                ScopedAllocationFailure failure(step.failingSize);
                EXPECT_TRUE(rig.Deliver(step.side, step.bytes));
                EXPECT_TRUE(failure.Triggered());
            } else {
                EXPECT_TRUE(rig.Deliver(step.side, step.bytes));
            }
            CWorkerSession* worker = rig.session->GetWorker();
            switch (step.worker) {
            case Worker::kNone:
                EXPECT_EQ(nullptr, worker);
                EXPECT_FALSE(rig.session->IsSessionClosed());
                break;
            case Worker::kYmsg:
                EXPECT_NE(nullptr, dynamic_cast<CYmsgServiceSession*>(worker));
                EXPECT_FALSE(rig.session->IsSessionClosed());
                break;
            case Worker::kSkip:
                EXPECT_NE(nullptr, dynamic_cast<CSkipSession*>(worker));
                EXPECT_FALSE(rig.session->IsSessionClosed());
                break;
            case Worker::kGone:
                EXPECT_EQ(nullptr, worker);
                EXPECT_TRUE(rig.session->IsSessionClosed());
                break;
            }
        }
        rig.session->CloseSession();
        EXPECT_TRUE(ReceiveBytes(rig.server, SIZE_MAX) == c.toServer);
        EXPECT_TRUE(ReceiveBytes(rig.client, SIZE_MAX) == c.toClient);
        const std::vector<RecordedScan> scans = rig.host.Scans();
        ASSERT_EQ(c.scans.size(), scans.size());
        for (size_t i = 0; i < scans.size(); ++i) {
            EXPECT_EQ(c.scans[i], scans[i].text);
            EXPECT_EQ(6u, scans[i].kind);
            EXPECT_EQ(1u, scans[i].count);
            EXPECT_EQ(sizeof(ScanItem), scans[i].itemSize);
        }
    }
}

TEST(YmsgSessionShellTest, WithoutMemoryForItsWorkerTheSessionEnds) {
    ASSERT_TRUE(YmsgLogCapture::Open());
    const std::string hello = Message("hello");
    for (const size_t size : {sizeof(CYmsgServiceSession), sizeof(CSkipSession)}) {
        SessionRig rig(size == sizeof(CSkipSession) ? 2u : kInspectClientOutbound);
        ASSERT_TRUE(rig.Ok());
        YmsgLogCapture::Take();
        {
            ScopedObjectAllocationFailure failure(size);
            EXPECT_FALSE(rig.Deliver(KxSide::Client, hello)) << "OnReceive answers the failure";
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_TRUE(rig.session->IsSessionClosed());
        EXPECT_EQ(nullptr, rig.session->GetWorker());
        EXPECT_NE(std::string::npos, YmsgLogCapture::Take().find("!!! <ymsgtest> There is not enough memory - "));
        EXPECT_TRUE(ReceiveBytes(rig.server, SIZE_MAX).empty()) << "nothing goes on without a worker";
    }
}

TEST(YmsgSessionShellTest, AFailedDecisionIsLoggedWithItsResultAndEndsTheSession) {
    ASSERT_TRUE(YmsgLogCapture::Open());
    SessionRig rig;
    ASSERT_TRUE(rig.Ok());
    const std::string hello = Message("hello");
    ASSERT_TRUE(rig.Deliver(KxSide::Client, hello));
    YmsgLogCapture::Take();
    {
        ScopedAllocationFailure failure(256); // the framer's hold for the cut message
        EXPECT_TRUE(rig.Deliver(KxSide::Client, hello.substr(0, 30)));
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_TRUE(rig.session->IsSessionClosed());
    const std::string log = YmsgLogCapture::Take();
    EXPECT_NE(std::string::npos, log.find("!!! <ymsgtest> ScanPacket failed with -7 - ")) << log;
    EXPECT_NE(std::string::npos, log.find("!!! <ymsgtest> SendPacket failed with -7 - ")) << log;
}

TEST(YmsgSessionShellTest, AResetByThePeerEndsTheSessionAndTheArrivalAnswersZero) {
    if (!AbortiveCloseResets())
        GTEST_SKIP() << "a close here never resets";
    SessionRig rig;
    ASSERT_TRUE(rig.Ok());
    const std::string hello = Message("hello");
    ASSERT_TRUE(rig.Deliver(KxSide::Client, hello));
    ResetSocket(rig.client);
    ASSERT_TRUE(Readable(rig.sessionClient, 5000));
    EXPECT_EQ(KX_OK, rig.session->OnReceive(KxSide::Client)) << "only a failed worker choice is answered";
    EXPECT_TRUE(rig.session->IsSessionClosed());
}

TEST(YmsgSessionShellTest, AHostWithoutAScannerLetsMessagesPass) {
    SessionRig rig;
    ASSERT_TRUE(rig.Ok());
    rig.host.table.scan = nullptr;
    const std::string message = Message("please block me");
    EXPECT_TRUE(rig.Deliver(KxSide::Client, message));
    rig.session->CloseSession();
    EXPECT_TRUE(ReceiveBytes(rig.server, SIZE_MAX) == message);
}

} // namespace
