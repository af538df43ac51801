#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DebugLogFixture.h"

using KxCommon::LogLevel;

TEST_F(DebugLogTest, ConcurrentWritersEachGetWholeLines) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=273\r\n"));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0)
                    log.Write("Thread.cpp", static_cast<unsigned long>(t), LogLevel::Info, "line %d.%d", t, i);
                else
                    log.Write(L"Thread.cpp", static_cast<unsigned long>(t), LogLevel::Info, L"line %d.%d", t, i);
                if (i % 50 == 0)
                    log.Dump("Thread.cpp", static_cast<unsigned long>(t), LogLevel::Info, "abc", 3);
            }
        });
    // A settings reload racing the writers changes nothing they can see.
    log.Initialize("KxphYmsg", key);
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> messages;
    int dumps = 0;
    for (const TracedText& traced : fixture.Traces()) {
        if (traced.text.find(">>> dump memory") != std::string::npos) {
            ++dumps;
            continue;
        }
        const size_t start = traced.text.find("<KxphYmsg> ");
        const size_t end = traced.text.find(" - Thread.cpp(");
        ASSERT_NE(start, std::string::npos) << traced.text;
        ASSERT_NE(end, std::string::npos) << traced.text;
        EXPECT_EQ(traced.text.compare(traced.text.size() - 2, 2, "\r\n"), 0);
        messages.insert(traced.text.substr(start + 11, end - start - 11));
    }
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(dumps, kThreads * (kLines / 50));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(messages.count("line " + std::to_string(t) + "." + std::to_string(i)), 1u);
}
