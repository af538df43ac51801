#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RelayTestSupport.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

using namespace KxTest;
using Clock = std::chrono::steady_clock;

namespace {

class ConcurrencyTest : public ::testing::Test {
protected:
    RecordingHost host;
    RelayHandler handler{host};
    ConnectionInfo conn = {};
};

TEST_F(ConcurrencyTest, DisconnectAllClosesRunningSessions) {
    Listener listener;
    std::vector<std::unique_ptr<RelayedConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.emplace_back(new RelayedConnection);
        ASSERT_TRUE(connections.back()->Start(handler, listener, conn));
        ASSERT_TRUE(SendAll(connections.back()->client, "x"));
        ASSERT_EQ(ReceiveBytes(connections.back()->server, 1), "x");
    }
    auto start = Clock::now();
    EXPECT_EQ(handler.DisconnectAllSessions(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(handler.GetSessionManager().GetSessionCount(), 0u);
    for (auto& c : connections) {
        c->Join();
        EXPECT_EQ(c->result.load(), 0);
        EXPECT_TRUE(WaitPeerClosed(c->client));
        EXPECT_TRUE(WaitPeerClosed(c->server));
    }
    // The handler stays usable afterwards.
    RelayedConnection again;
    ASSERT_TRUE(again.Start(handler, listener, conn));
    ASSERT_TRUE(SendAll(again.client, "y"));
    EXPECT_EQ(ReceiveBytes(again.server, 1), "y");
}

TEST_F(ConcurrencyTest, DisconnectAllWakesASessionBlockedInSend) {
    Listener listener;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    // The server never reads: the relay's send toward it blocks once the buffers are full.
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        std::string chunk(65536, 'w');
        while (!stop && SendAll(c.client, chunk)) {
        }
    });
    Sleep(500);
    auto start = Clock::now();
    EXPECT_EQ(handler.DisconnectAllSessions(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    stop = true;
    c.Join();
    writer.join(); // its sends fail once the session closed the client's connection
    CloseSocket(c.server);
    CloseSocket(c.client);
}

TEST_F(ConcurrencyTest, ConcurrentSessionsRelayIndependently) {
    Listener listener;
    const int count = 8;
    std::vector<std::unique_ptr<RelayedConnection>> connections;
    for (int i = 0; i < count; ++i) {
        connections.emplace_back(new RelayedConnection);
        ASSERT_TRUE(connections.back()->Start(handler, listener, conn));
    }
    std::vector<std::thread> talkers;
    std::vector<int> ok(count, 0);
    for (int i = 0; i < count; ++i) {
        talkers.emplace_back([&, i] {
            std::string text = "session " + std::to_string(i) + std::string(20000, static_cast<char>('a' + i));
            for (int round = 0; round < 5; ++round) {
                if (!SendAll(connections[i]->client, text))
                    return;
                if (ReceiveBytes(connections[i]->server, text.size()) != text)
                    return;
                if (!SendAll(connections[i]->server, text))
                    return;
                if (ReceiveBytes(connections[i]->client, text.size()) != text)
                    return;
            }
            ok[i] = 1;
        });
    }
    for (auto& t : talkers)
        t.join();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ok[i], 1) << "session " << i;
    EXPECT_EQ(handler.DisconnectAllSessions(), 0);
}

TEST_F(ConcurrencyTest, SocketNumbersAbove1024Relay) {
#if defined(_WIN32)
    GTEST_SKIP() << "socket numbers are handles on Windows; the limit is a Linux select matter";
#else
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "cannot raise the descriptor limit";
    std::vector<int> filler;
    while (filler.size() < 1100)
        filler.push_back(::dup(0));
    Listener listener;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    EXPECT_GT(c.server, 1024);
    ASSERT_TRUE(SendAll(c.client, "high"));
    EXPECT_EQ(ReceiveBytes(c.server, 4), "high");
    CloseSocket(c.client);
    c.Join();
    EXPECT_EQ(c.result.load(), 0);
    for (int fd : filler)
        ::close(fd);
#endif
}

} // namespace
