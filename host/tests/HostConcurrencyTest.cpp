// Connection threads scan while the control thread reloads the block file: the policy and the
// counters must stay consistent (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostCallbacks.h"
#include "HostPlatform.h"
#include "KxTestFiles.h"
#include "KxTestSockets.h"
#include "SessionWatch.h"
#include "ThreadCounts.h"

namespace {

TEST(HostConcurrencyTest, ScansFromManyThreadsWhileReloading) {
    const std::string path = "kxhost_concurrency_words.txt";
    ASSERT_TRUE(KxTest::WriteFile(path, "spam\n"));
    ScanPolicy policy;
    policy.AddRecipient("bob");
    std::string error;
    ASSERT_TRUE(policy.LoadBlockFile(path, error));
    HostConfigBlob config;
    const std::string verdicts = "kxhost_concurrency_verdicts.json";
    remove(verdicts.c_str());
    VerdictWriter writer;
    ASSERT_TRUE(writer.Open(verdicts, error));
    HostCallbacks callbacks(policy, &writer, config, 1, false);
    HostCallbackTable* table = callbacks.Table();

    const int kThreads = 8;
    const int kScans = 400;
    std::atomic<bool> stop{false};
    // A reload reopens the verdict file too, as the host's reload does.
    std::thread reloader([&] {
        std::string e;
        while (!stop) {
            EXPECT_TRUE(policy.Reload(e)) << e;
            EXPECT_TRUE(writer.Reopen(e)) << e;
        }
    });
    std::atomic<int> wrongVerdicts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HostCallbacks::SetCurrentConnection(static_cast<uint32_t>(t + 1));
            ScanContext context = table->createScanContext(1);
            for (int i = 0; i < kScans; ++i) {
                // Every other message is blocked, by word or by recipient; the reloads never
                // change the words.
                const bool byWord = i % 4 == 1;
                const bool byRecipient = i % 4 == 3;
                std::string text = byWord ? "cheap SpAm here" : "hello";
                char id[32] = {0};
                strcpy(id, byRecipient ? "bob" : "alice");
                ScanItem item{text.c_str(), static_cast<uint32_t>(text.size()), id, static_cast<uint32_t>(strlen(id))};
                ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
                const bool blocked = table->scan(context, &request) == kScanVerdictBlock;
                if (blocked != (byWord || byRecipient))
                    ++wrongVerdicts;
            }
            table->releaseScanContext(context);
        });
    }
    for (std::thread& t : threads)
        t.join();
    stop = true;
    reloader.join();

    EXPECT_EQ(wrongVerdicts.load(), 0);
    EXPECT_EQ(callbacks.ScannedCount(), static_cast<uint64_t>(kThreads * kScans));
    EXPECT_EQ(callbacks.BlockedCount(), static_cast<uint64_t>(kThreads * kScans / 2));
    EXPECT_EQ(callbacks.OpenContextCount(), 0u);

    // Every verdict is one whole line.
    const std::string all = KxTest::ReadFile(verdicts);
    ASSERT_FALSE(all.empty());
    size_t lines = 0;
    size_t start = 0;
    for (size_t eol; (eol = all.find('\n', start)) != std::string::npos; start = eol + 1) {
        std::string line = all.substr(start, eol - start);
        ASSERT_EQ(line.front(), '{') << line;
        ASSERT_EQ(line.back(), '}') << line;
        ++lines;
    }
    EXPECT_EQ(start, all.size());
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kScans));
    remove(verdicts.c_str());
    remove(path.c_str());
}

// Threads count in waves, each into more counting objects than a thread keeps slots for, most of
// them giving their slots back when done: every count is in the sums, whether its slot was handed
// on to a later thread, given back, or left taken.
TEST(HostConcurrencyTest, ThreadCountsKeepEveryCountAsThreadsComeAndGo) {
    const int kObjects = 6;
    const int kWaves = 5;
    const int kThreads = 6;
    const int kRounds = 300;
    std::vector<std::unique_ptr<ThreadCounts>> counts;
    for (int o = 0; o < kObjects; ++o)
        counts.push_back(std::make_unique<ThreadCounts>());
    std::atomic<bool> stop{false};
    // Sums taken meanwhile never go back.
    std::thread reader([&] {
        uint64_t last = 0;
        while (!stop) {
            const uint64_t now = counts[0]->Sum(1);
            EXPECT_GE(now, last);
            last = now;
        }
    });
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRounds; ++r)
                    for (int o = 0; o < kObjects; ++o)
                        counts[static_cast<size_t>(o)]->Add(static_cast<size_t>((o + t) % 2), 1 + o);
                if (t != 0)
                    for (auto& c : counts)
                        c->Release();
            });
        }
        for (std::thread& t : threads)
            t.join();
    }
    stop = true;
    reader.join();
    for (int o = 0; o < kObjects; ++o) {
        const uint64_t each = static_cast<uint64_t>(kWaves) * kRounds * (1 + o);
        // Threads of even number count object o in counter o % 2, the others in the other one.
        EXPECT_EQ(counts[static_cast<size_t>(o)]->Sum(static_cast<size_t>(o % 2)), each * (kThreads / 2)) << o;
        EXPECT_EQ(counts[static_cast<size_t>(o)]->Sum(static_cast<size_t>(1 - o % 2)), each * (kThreads / 2)) << o;
        EXPECT_EQ(counts[static_cast<size_t>(o)]->Sum(2), 0u);
    }
}

} // namespace

namespace {

// Sessions come and go from many threads while the watch's thread gives up the idle ones: each
// session is either ended by the watch (its peer sees the close) or forgotten first, never both,
// and no handle is touched after Forget (also run under ThreadSanitizer).
TEST(HostConcurrencyTest, TheSessionWatchEndsIdleSessionsWhileOthersComeAndGo) {
    if (!HostPlatform::BytesMeasured())
        GTEST_SKIP() << "this system gives the host no handles of its own";
    SessionWatch watch(0, 30);
    const int kThreads = 4;
    const int kSessions = 40;
    std::atomic<int> idleEnded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSessions; ++i) {
                const uint32_t connection = static_cast<uint32_t>(t * kSessions + i + 1);
                SOCKET host = INVALID_SOCKET;
                SOCKET peer = INVALID_SOCKET;
                ASSERT_TRUE(KxTest::MakePair(host, peer));
                const SOCKET own = HostPlatform::BytesHandle(host);
                watch.Watch(connection, own);
                // Every other session waits to be ended; the rest are forgotten at once.
                const bool waits = i % 2 == 0;
                if (waits) {
                    EXPECT_TRUE(KxTest::WaitPeerClosed(peer, 5000)) << "connection " << connection;
                }
                const SessionWatch::Outcome outcome = watch.Forget(connection);
                if (waits) {
                    EXPECT_EQ(outcome, SessionWatch::Outcome::IdleTimedOut);
                }
                idleEnded += outcome == SessionWatch::Outcome::IdleTimedOut;
                HostPlatform::CloseBytesHandle(own);
                KxTest::CloseSocket(host);
                KxTest::CloseSocket(peer);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(idleEnded.load(), kThreads * kSessions / 2);
}

} // namespace
