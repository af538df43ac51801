// Connection threads scan while the control thread reloads the block file: the policy and the
// counters must stay consistent (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostCallbacks.h"
#include "KxTestFiles.h"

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

} // namespace
