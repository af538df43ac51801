// Several threads and several sessions at once: every line arrives whole, none is lost.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "TraceLibrary.h"
#include "TraceRecordBuilder.h"

using KxTest::ScratchFolder;

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 500;

// A long line, so that a torn write would show as a mangled or mixed line.
std::string LineFor(int session, int thread, int n) {
    return "s" + std::to_string(session) + " t" + std::to_string(thread) + " n" + std::to_string(n) + " " +
           std::string(100, char('a' + thread)) + "\r\n";
}

// Checks that `content` is exactly the lines of `session`, each thread's in its own order.
void ExpectWholeLines(const std::string& content, int session) {
    std::map<int, int> next; // thread -> expected n
    std::istringstream in(content);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        int s = -1, t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "s%d t%d n%d", &s, &t, &n), 3) << line;
        ASSERT_EQ(line + "\n", LineFor(s, t, n));
        ASSERT_EQ(s, session);
        ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
        next[t] = n + 1;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLinesPerThread);
}

TEST(TraceConcurrencyTest, ThreadsSharingTwoSessionsWriteWholeLines) {
    TraceLibrary lib;
    ASSERT_TRUE(lib.Bound()) << lib.Path();
    ScratchFolder folder;
    void* sessions[2] = {};
    for (int s = 0; s < 2; ++s) {
        const TraceRecordBuilder b = TraceRecordBuilder()
                                         .Folder(folder.Text())
                                         .Prefix(u"s" + std::u16string(1, char16_t(u'0' + s)))
                                         .Robust(s == 0);
        ASSERT_EQ(lib.Initialize(&sessions[s], &b.Record()), 0);
        ASSERT_NE(sessions[s], nullptr);
    }

    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads * 2, 0);
    for (int s = 0; s < 2; ++s) {
        for (int th = 0; th < kThreads; ++th) {
            threads.emplace_back([&, s, th] {
                for (int n = 0; n < kLinesPerThread; ++n) {
                    const std::string line = LineFor(s, th, n);
                    const std::u16string text(line.begin(), line.end());
                    if (lib.Trace(sessions[s], &t, text.c_str()) != 0)
                        ++failures[s * kThreads + th];
                }
            });
        }
    }
    for (std::thread& th : threads)
        th.join();
    for (void* h : sessions)
        EXPECT_EQ(lib.Uninitialize(h), 0);

    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"s0_KxphYmsg_20260506.log", "s1_KxphYmsg_20260506.log"}));
    ExpectWholeLines(ScratchFolder::Read(folder.Path() / "s0_KxphYmsg_20260506.log"), 0);
    ExpectWholeLines(ScratchFolder::Read(folder.Path() / "s1_KxphYmsg_20260506.log"), 1);
}

TEST(TraceConcurrencyTest, RotationUnderConcurrentWritersLosesNothing) {
    TraceLibrary lib;
    ASSERT_TRUE(lib.Bound()) << lib.Path();
    ScratchFolder folder;
    void* h = nullptr;
    const TraceRecordBuilder b = TraceRecordBuilder().Folder(folder.Text()).Unit(KxCommon::kLogUnitHour);
    ASSERT_EQ(lib.Initialize(&h, &b.Record()), 0);

    // Each thread alternates between two hours, forcing a file switch on nearly every text.
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([&, th] {
            for (int n = 0; n < 200; ++n) {
                const SYSTEMTIME t = MakeTime(2026, 5, 6, n % 2);
                const std::string line = "t" + std::to_string(th) + " n" + std::to_string(n) + "\r\n";
                const std::u16string text(line.begin(), line.end());
                lib.Trace(h, &t, text.c_str());
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(lib.Uninitialize(h), 0);

    size_t lines[2] = {};
    for (int hour = 0; hour < 2; ++hour) {
        std::istringstream in(
            ScratchFolder::Read(folder.Path() / ("vrn_KxphYmsg_202605060" + std::to_string(hour) + ".log")));
        std::string line;
        while (std::getline(in, line)) {
            int th = -1, n = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d", &th, &n), 2) << line;
            EXPECT_EQ(n % 2, hour) << line;
            ++lines[hour];
        }
    }
    EXPECT_EQ(lines[0], size_t(kThreads * 100));
    EXPECT_EQ(lines[1], size_t(kThreads * 100));
}

} // namespace
