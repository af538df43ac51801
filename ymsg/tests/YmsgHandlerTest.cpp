// The handler's Init against hosts whose configuration query fails at either step (Init answers
// what the host answered, never 0 for a failed query, and makes no further call of the host), and
// what the session gives every connection: its buffers, and the skip worker's pass over a source
// whose peer has closed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "HostRecords.h"
#include "RecordingHost.h"
#include "SkipSession.h"
#include "YmsgHandler.h"
#include "YmsgLogCapture.h"
#include "YmsgServiceSocket.h"
#include "YmsgSession.h"
#include "YmsgSessionRig.h"
#include "YmsgTestSupport.h"
#include "KxTestSockets.h"

namespace {

// The answers of the fake host's two queries (the size, then the data) and how often it was asked.
int32_t g_sizeAnswer = 0;
int32_t g_readAnswer = 0;
int g_queries = 0;
int g_closes = 0;

int32_t KXPH_CDECL QueryConfig(uint32_t, uint32_t, void* buffer, uint32_t* size) {
    ++g_queries;
    if (buffer == nullptr) {
        *size = sizeof(ConfigBlob);
        return g_sizeAnswer;
    }
    memset(buffer, 0, *size);
    return g_readAnswer;
}

int32_t KXPH_CDECL CloseConnectionByName(const ProcessEntry*) {
    ++g_closes;
    return 0;
}

TEST(YmsgHandler, InitAnswersWhatTheHostsConfigurationQueryAnswered) {
    struct Case {
        const char* name;
        int32_t sizeAnswer;
        int32_t readAnswer;
        int expected;
        int queries;
    } cases[] = {
        {"size query fails", -5, 0, -5, 1},
        {"size query answers 0: no configuration", 0, 0, 0, 1},
        {"size query answers 1", 1, 0, 1, 1},
        {"read fails", kQueryConfigBufferTooSmall, -9, -9, 2},
        {"read answers 3", kQueryConfigBufferTooSmall, 3, 3, 2},
        {"both succeed", kQueryConfigBufferTooSmall, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxTest::RecordingHost host;
        host.table.queryConfig = QueryConfig;
        host.table.closeConnectionByName = CloseConnectionByName;
        g_sizeAnswer = c.sizeAnswer;
        g_readAnswer = c.readAnswer;
        g_queries = 0;
        g_closes = 0;
        HandlerInfo info = {};
        info.nHandlerId = 3;
        CYmsgHandler handler;
        EXPECT_EQ(handler.Init(host.Table(), &info), c.expected);
        EXPECT_EQ(g_queries, c.queries);
        EXPECT_EQ(g_closes, 0);
        EXPECT_TRUE(host.Reports().empty()) << "Init's own failures are not reported to the host";
    }
}

// Memory per session is bounded by these (the README's figure): 4096 bytes to receive and 4096 to
// send on each side.
TEST(YmsgSessionBuffers, EachSideReceivesAndSendsThrough4096Bytes) {
    YmsgRig::SessionRig rig;
    ASSERT_TRUE(rig.Ok());
    for (KxSide side : {KxSide::Client, KxSide::Server}) {
        EXPECT_EQ(rig.session->GetSocket(side).GetReceiveBufferSize(), 4096u) << "side " << IndexOf(side);
        EXPECT_EQ(rig.session->GetSocket(side).GetSendBufferSize(), 4096u) << "side " << IndexOf(side);
    }
}

// A source whose peer closed is no failure for the skip worker: what it still holds goes on, then
// a pass with nothing left forwards nothing and answers 0 (-11 would close the session with bytes
// of the other direction still on their way).
TEST(YmsgSkipWorker, ASourceWhosePeerClosedIsNoFailure) {
    YmsgRig::SessionRig rig(2);
    ASSERT_TRUE(rig.Ok());
    EXPECT_TRUE(rig.Deliver(KxSide::Client, "first bytes"));
    ASSERT_EQ("first bytes", KxTest::ReceiveBytes(rig.server, 11));
    CWorkerSession* worker = rig.session->GetWorker();
    ASSERT_NE(nullptr, dynamic_cast<CSkipSession*>(worker));
    ASSERT_TRUE(KxTest::SendAll(rig.client, "last"));
    closesocket(rig.client);
    rig.client = INVALID_SOCKET;
    ASSERT_TRUE(KxTest::WaitReadable(rig.sessionClient, 4));
    EXPECT_EQ(KX_OK, worker->ScanPacket(KxSide::Client));
    EXPECT_EQ(KX_OK, worker->SendPacket());
    EXPECT_EQ("last", KxTest::ReceiveBytes(rig.server, 4));
    EXPECT_EQ(KX_OK, worker->ScanPacket(KxSide::Client));
    EXPECT_EQ(KX_OK, worker->SendPacket()) << "the closed source with nothing unread";
}

// The failures no host can provoke through the exports, each logged with its text at its level.
TEST(YmsgHandler, FailuresWithinTheModuleAreLoggedAtTheirLevels) {
    ASSERT_TRUE(YmsgLogCapture::Open());
    struct Case {
        const char* name;
        std::function<void()> provoke;
        std::string line;
    };
    KxTest::RecordingHost host;
    host.table.queryConfig = QueryConfig;
    host.table.closeConnectionByName = CloseConnectionByName;
    const Case cases[] = {
        {"no memory for the host's configuration",
         [&] {
             g_sizeAnswer = kQueryConfigBufferTooSmall;
             g_readAnswer = 0;
             HandlerInfo info = {};
             CYmsgHandler handler;
             ScopedAllocationFailure failure(sizeof(ConfigBlob));
             EXPECT_EQ(KX_ERR_NO_MEMORY, handler.Init(host.Table(), &info));
             EXPECT_TRUE(failure.Triggered());
         },
         "@@@ <ymsgtest> Failed to allocate config data - "},
        {"no memory for a session",
         [&] {
             CYmsgHandler handler;
             ConnectionInfo conn = {};
             ScopedObjectAllocationFailure failure(sizeof(CYmsgSession));
             EXPECT_EQ(nullptr, handler.CreateSession(INVALID_SOCKET, nullptr, 0, &conn));
             EXPECT_TRUE(failure.Triggered());
         },
         "!!! <ymsgtest> No memory for create new session object - "},
        {"no source socket", [] { CYmsgServiceSocket().SetSource(nullptr); },
         "!!! <ymsgtest> Source socket pointer is NULL - "},
        {"no destination socket", [] { CYmsgServiceSocket().SetDestination(nullptr); },
         "!!! <ymsgtest> Destination socket pointer is NULL - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YmsgLogCapture::Take();
        c.provoke();
        const std::string log = YmsgLogCapture::Take();
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

} // namespace
