#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ProtocolHandler.h"
#include "ProxySession.h"
#include "RecordingHost.h"

namespace {

struct Outcome {
    KxResult createResult;
    bool closesItself;
    bool throws;
};

class ScriptedSession : public CProxySession {
public:
    explicit ScriptedSession(const Outcome& o, int& closeCalls, int& destroyed)
        : m_outcome(o), m_closeCalls(closeCalls), m_destroyed(destroyed) {}
    ~ScriptedSession() override { ++m_destroyed; }
    bool PrepareSession() override { return true; }
    KxResult Create(SOCKET, const sockaddr*, int) override {
        if (m_outcome.throws)
            throw std::runtime_error("from Create");
        if (m_outcome.closesItself)
            m_bSessionClosed = true;
        return m_outcome.createResult;
    }
    void CloseSession() override {
        ++m_closeCalls;
        m_bSessionClosed = true;
    }

private:
    Outcome m_outcome;
    int& m_closeCalls;
    int& m_destroyed;
};

class ScriptedHandler : public CProtocolHandler {
public:
    CProxySession* CreateSession(const ConnectionInfo*) override {
        ++created;
        if (!makeSession)
            return nullptr;
        return new ScriptedSession(outcome, closeCalls, destroyed);
    }
    KxResult ReloadConfig() override { return reloadResult; }
    KxResult LoadConfig() override { return loadResult; }

    bool makeSession = true;
    Outcome outcome = {KX_OK, true, false};
    KxResult reloadResult = KX_OK;
    KxResult loadResult = KX_OK;
    int created = 0;
    int closeCalls = 0;
    int destroyed = 0;
};

class ProtocolHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HandlerInfo info = {};
        info.nHandlerId = 7;
        strcpy(info.szName, "ymsg");
        ASSERT_EQ(handler.Init(host.Table(), &info), KX_OK);
        memset(&conn, 0, sizeof conn);
        address.sin_family = AF_INET;
    }
    KxResult Main() {
        return handler.Main(INVALID_SOCKET, reinterpret_cast<const sockaddr*>(&address), sizeof address, &conn);
    }

    KxTest::RecordingHost host;
    ScriptedHandler handler;
    ConnectionInfo conn;
    sockaddr_in address = {};
};

TEST_F(ProtocolHandlerTest, CreateResultsAreClassified) {
    struct Case {
        Outcome outcome;
        bool reported;
        int closeCalls;
    } cases[] = {
        {{KX_OK, true, false}, false, 0},                       // the session closed itself
        {{KX_ERR_CONNECTION, false, false}, false, 1},          // quiet connection failure, closed by Main
        {{static_cast<KxResult>(-15), false, false}, false, 1}, // the contract treats -15 alike
        {{KX_ERR_NO_MEMORY, false, false}, true, 1},            // reported to the host
        {{KX_ERR_NULL_SESSION, true, false}, true, 0},          // closed itself: not closed a second time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.createResult);
        host.ClearReports();
        handler.closeCalls = handler.destroyed = 0;
        handler.outcome = c.outcome;
        EXPECT_EQ(Main(), KX_OK);
        EXPECT_EQ(handler.destroyed, 1);
        EXPECT_EQ(handler.closeCalls, c.closeCalls);
        ASSERT_EQ(host.Reports().size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(host.Reports()[0], std::make_pair(7u, static_cast<int32_t>(c.outcome.createResult)));
        }
        EXPECT_EQ(handler.GetSessionManager().GetSessionCount(), 0u);
    }
}

TEST_F(ProtocolHandlerTest, NoSessionIsRefusedUnreported) {
    handler.makeSession = false;
    EXPECT_EQ(Main(), KX_ERR_NO_SESSION);
    EXPECT_TRUE(host.Reports().empty());
}

TEST_F(ProtocolHandlerTest, ReloadFailureIsReportedAndMakesNoSession) {
    conn.reloadConfig = 1;
    handler.reloadResult = KX_ERR_NO_MEMORY;
    EXPECT_EQ(Main(), KX_ERR_NO_MEMORY);
    EXPECT_EQ(handler.created, 0);
    ASSERT_EQ(host.Reports().size(), 1u);
    EXPECT_EQ(host.Reports()[0].second, KX_ERR_NO_MEMORY);
}

TEST_F(ProtocolHandlerTest, ExceptionFromCreateReachesTheHostUnchanged) {
    handler.outcome = {KX_OK, false, true};
    try {
        (void)Main();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from Create");
    }
    EXPECT_EQ(handler.destroyed, 1);
    EXPECT_EQ(handler.GetSessionManager().GetSessionCount(), 0u);
}

TEST(ProtocolHandlerInit, NameKeepsThirtyOneCharactersAndLoadFailureIsReported) {
    KxTest::RecordingHost host;
    HandlerInfo info = {};
    info.nHandlerId = 3;
    memset(info.szName, 'n', sizeof info.szName); // no terminator inside the field
    ScriptedHandler handler;
    handler.loadResult = KX_ERR_NO_MEMORY;
    EXPECT_EQ(handler.Init(host.Table(), &info), KX_ERR_NO_MEMORY);
    EXPECT_EQ(strlen(handler.GetHandlerName()), 31u);
    ASSERT_EQ(host.Reports().size(), 1u);
    EXPECT_EQ(host.Reports()[0], std::make_pair(3u, static_cast<int32_t>(KX_ERR_NO_MEMORY)));
}

TEST(ProtocolHandlerExit, WaitsBeforeReleaseEvenWithoutSessions) {
    ScriptedHandler handler;
    HostCallbackTable table = {};
    HandlerInfo info = {};
    ASSERT_EQ(handler.Init(&table, &info), KX_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handler.Exit(), KX_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(handler.DisconnectAllSessions(), KX_OK);
}

} // namespace
