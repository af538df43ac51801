#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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
    std::atomic<bool> checkAtRemoval{false};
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

// CPU time of the calling thread: a wait that spins shows here, a sleeping one does not.
std::chrono::milliseconds ThreadCpuTime() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::milliseconds(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
#endif
}

// Threads that each run one session: wait until it is closed, take `linger` to finish, remove it.
// A session never closed still ends after `giveUp`, so a fault shows as a failed check, not a hang.
class SessionThreads {
public:
    explicit SessionThreads(CSessionManager& manager) : m_manager(manager) {}
    ~SessionThreads() {
        for (std::thread& t : m_threads)
            t.join();
    }
    // check: evaluated just before the removal, kept in the session's checkAtRemoval.
    void Start(RunningSession& s, std::chrono::milliseconds linger, std::function<bool()> check = nullptr,
               std::chrono::seconds giveUp = std::chrono::seconds(5)) {
        m_manager.AddSession(&s);
        m_threads.emplace_back([this, &s, linger, check, giveUp] {
            auto end = std::chrono::steady_clock::now() + giveUp;
            while (!s.closed && std::chrono::steady_clock::now() < end)
                Sleep(1);
            std::this_thread::sleep_for(linger);
            if (check)
                s.checkAtRemoval = check();
            m_manager.RemoveSession(&s);
        });
    }

private:
    CSessionManager& m_manager;
    std::vector<std::thread> m_threads;
};

TEST(SessionManager, DisconnectAllClosesEverySessionBeforeWaitingForAny) {
    CSessionManager manager;
    std::vector<RunningSession> sessions(20);
    auto allClosed = [&sessions] {
        for (RunningSession& s : sessions)
            if (!s.closed)
                return false;
        return true;
    };
    {
        SessionThreads threads(manager);
        for (RunningSession& s : sessions)
            threads.Start(s, std::chrono::milliseconds(200), allClosed);
        manager.DisconnectAll();
        EXPECT_EQ(manager.GetSessionCount(), 0u) << "returns only once every thread removed its session";
    }
    for (RunningSession& s : sessions) {
        EXPECT_TRUE(s.checkAtRemoval.load()) << "every session is closed before the first one ends";
        EXPECT_EQ(s.closeCalls.load(), 1) << "one close per session and call, not one per pass";
    }
}

TEST(SessionManager, DisconnectAllClosesSessionsAddedWhileItWaits) {
    CSessionManager manager;
    RunningSession early, late;
    {
        SessionThreads threads(manager);
        // The late session is closed at once, not only when the early one is gone.
        threads.Start(early, std::chrono::milliseconds(300), [&] { return late.closed.load(); });
        std::thread adder([&] {
            while (!early.closed)
                Sleep(1);
            threads.Start(late, std::chrono::milliseconds(0));
        });
        manager.DisconnectAll();
        adder.join();
        EXPECT_EQ(manager.GetSessionCount(), 0u);
    }
    EXPECT_TRUE(late.closed.load()) << "a session registered meanwhile is closed by the same call";
    EXPECT_TRUE(early.checkAtRemoval.load()) << "and without waiting for the sessions closed before it";
    EXPECT_EQ(early.closeCalls.load(), 1);
    EXPECT_EQ(late.closeCalls.load(), 1);
}

TEST(SessionManager, DisconnectAllSleepsWhileSessionsFinish) {
    CSessionManager manager;
    RunningSession slow;
    SessionThreads threads(manager);
    threads.Start(slow, std::chrono::milliseconds(500));
    const auto cpuBefore = ThreadCpuTime();
    manager.DisconnectAll();
    const auto cpuUsed = ThreadCpuTime() - cpuBefore;
    EXPECT_LT(cpuUsed.count(), 150) << "the wait for a session's thread must not spin";
}

// A session whose close takes a while, as a relay's close can (it shuts sockets, wakes a thread).
class SlowCloseSession : public RunningSession {
public:
    void CloseSession() override {
        inClose = true;
        RunningSession::CloseSession();
        Sleep(200);
        inClose = false;
    }
    std::atomic<bool> inClose{false};
};

TEST(SessionManager, RemoveSessionWaitsForACloseInProgress) {
    // The session's thread ends as soon as it sees the close; it must not remove (and destroy)
    // the session while CloseSession still runs on it.
    CSessionManager manager;
    SlowCloseSession s;
    manager.AddSession(&s);
    std::atomic<bool> removedDuringClose{false};
    std::thread owner([&] {
        while (!s.closed)
            Sleep(1);
        manager.RemoveSession(&s);
        removedDuringClose = s.inClose.load();
    });
    manager.DisconnectAll();
    owner.join();
    EXPECT_FALSE(removedDuringClose.load());
}

} // namespace
