#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ProxySession.h"
#include "SessionManager.h"

namespace {

// A session that "runs" until closed, as a relay thread blocked on its sockets would.
class RunningSession : public CProxySession {
public:
    bool PrepareSession() override { return true; }
    void CloseSession() override {
        ++closeCalls;
        closed = true;
    }
    std::atomic<int> closeCalls{0};
    std::atomic<bool> closed{false};
};

TEST(SessionManager, DisconnectAllOnEmptyRegistryReturnsAtOnce) {
    CSessionManager manager;
    auto start = std::chrono::steady_clock::now();
    manager.DisconnectAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST(SessionManager, AddRemoveRules) {
    CSessionManager manager;
    RunningSession a, b;
    manager.AddSession(&a);
    manager.AddSession(&a);
    manager.AddSession(&b);
    EXPECT_EQ(manager.GetSessionCount(), 3u);
    manager.RemoveSession(&a); // takes both entries
    EXPECT_EQ(manager.GetSessionCount(), 1u);
    RunningSession unknown;
    manager.RemoveSession(&unknown);
    EXPECT_EQ(manager.GetSessionCount(), 1u);
    manager.RemoveSession(&b);
    EXPECT_EQ(manager.GetSessionCount(), 0u);
}

TEST(SessionManager, DisconnectAllWaitsForEveryThreadToRemoveItsSession) {
    CSessionManager manager;
    RunningSession first, second;
    std::atomic<int> removed(0);
    std::atomic<bool> firstGoneBeforeSecondClosed(false);
    manager.AddSession(&first);
    manager.AddSession(&second);
    auto runner = [&](RunningSession& s, bool isFirst) {
        while (!s.closed) Sleep(1);
        if (isFirst) firstGoneBeforeSecondClosed = !second.closed;
        Sleep(150); // the thread takes a while to finish its connection
        manager.RemoveSession(&s);
        ++removed;
    };
    std::thread t1(runner, std::ref(first), true);
    std::thread t2(runner, std::ref(second), false);
    manager.DisconnectAll();
    EXPECT_EQ(removed.load(), 2);
    EXPECT_EQ(manager.GetSessionCount(), 0u);
    EXPECT_TRUE(firstGoneBeforeSecondClosed.load()) << "the oldest session is closed first";
    EXPECT_GE(first.closeCalls.load(), 2) << "closed again every 100 ms until its thread removed it";
    t1.join();
    t2.join();
}

} // namespace
