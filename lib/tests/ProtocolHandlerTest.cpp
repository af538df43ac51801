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
    int createResult;
    bool closesItself;
    bool throws;
};

class ScriptedSession : public CProxySession {
public:
    explicit ScriptedSession(const Outcome& o, int& closeCalls, int& destroyed)
        : m_outcome(o), m_closeCalls(closeCalls), m_destroyed(destroyed) {}
    ~ScriptedSession() override { ++m_destroyed; }
    bool PrepareSession() override { return true; }
    int Create(SOCKET, const sockaddr*, int) override {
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
    int ReloadConfig() override { return reloadResult; }
    int LoadConfig() override { return loadResult; }

    bool makeSession = true;
    Outcome outcome = {0, true, false};
    int reloadResult = 0;
    int loadResult = 0;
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
        ASSERT_EQ(handler.Init(host.Table(), &info), 0);
        memset(&conn, 0, sizeof conn);
        address.sin_family = AF_INET;
    }
    int Main() {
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
        {{0, true, false}, false, 0},                                   // the session closed itself
        {{-11, false, false}, false, 1},                                // quiet connection failure, closed by Main
        {{-15, false, false}, false, 1}, {{-7, false, false}, true, 1}, // reported to the host
        {{-3, true, false}, true, 0},                                   // closed itself: not closed a second time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.createResult);
        host.ClearReports();
        handler.closeCalls = handler.destroyed = 0;
        handler.outcome = c.outcome;
        EXPECT_EQ(Main(), 0);
        EXPECT_EQ(handler.destroyed, 1);
        EXPECT_EQ(handler.closeCalls, c.closeCalls);
        ASSERT_EQ(host.Reports().size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(host.Reports()[0], std::make_pair(7u, c.outcome.createResult));
        }
        EXPECT_EQ(handler.GetSessionManager().GetSessionCount(), 0u);
    }
}

TEST_F(ProtocolHandlerTest, NullSessionReturnsMinusOne) {
    handler.makeSession = false;
    EXPECT_EQ(Main(), -1);
    EXPECT_TRUE(host.Reports().empty());
}

TEST_F(ProtocolHandlerTest, ReloadFailureIsReportedAndMakesNoSession) {
    conn.reloadConfig = 1;
    handler.reloadResult = -5;
    EXPECT_EQ(Main(), -5);
    EXPECT_EQ(handler.created, 0);
    ASSERT_EQ(host.Reports().size(), 1u);
    EXPECT_EQ(host.Reports()[0].second, -5);
}

TEST_F(ProtocolHandlerTest, ExceptionFromCreateReachesTheHostUnchanged) {
    handler.outcome = {0, false, true};
    try {
        Main();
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
    handler.loadResult = -9;
    EXPECT_EQ(handler.Init(host.Table(), &info), -9);
    EXPECT_EQ(strlen(handler.GetHandlerName()), 31u);
    ASSERT_EQ(host.Reports().size(), 1u);
    EXPECT_EQ(host.Reports()[0], std::make_pair(3u, -9));
}

TEST(ProtocolHandlerExit, WaitsBeforeReleaseEvenWithoutSessions) {
    ScriptedHandler handler;
    HostCallbackTable table = {};
    HandlerInfo info = {};
    handler.Init(&table, &info);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handler.Exit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(handler.DisconnectAllSessions(), 0);
}

} // namespace
