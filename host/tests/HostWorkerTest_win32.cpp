// kxhost --workers on the Windows build (under Wine here): worker processes that accept on the
// parent's listening socket, each with its share of the sessions; the parent passes commands and
// the stop on and answers for a worker that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostOptions.h"
#include "HostProcessFixture.h"
#include "KxPlatform.h"
#include "TestClient.h"

namespace {

using ::testing::HasSubstr;

class HostWorkerTest : public HostProcessFixture {
protected:
    // The worker process ids from the parent's "kxhost: N workers (processes A, B)" line.
    std::vector<DWORD> WorkerPids() {
        std::vector<DWORD> pids;
        const std::string out = Stdout();
        const size_t open = out.find("workers (processes ");
        if (open == std::string::npos)
            return pids;
        const char* p = out.c_str() + open + 19;
        while (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            pids.push_back(static_cast<DWORD>(strtoul(p, &end, 10)));
            p = end;
            if (p[0] == ',' && p[1] == ' ')
                p += 2;
        }
        return pids;
    }
    // Ends process pid as a kill does, with exitCode; false when it is not there.
    static bool Terminate(DWORD pid, UINT exitCode) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (process == nullptr)
            return false;
        const bool done = TerminateProcess(process, exitCode) != 0;
        CloseHandle(process);
        return done;
    }
};

TEST_F(HostWorkerTest, EachWorkerServesItsShareAndAQuitEndsThemAll) {
    const std::string verdicts = TestFile("v.json");
    const std::string own[] = {HostOptions::WorkerFileName(verdicts, 1), HostOptions::WorkerFileName(verdicts, 2)};
    for (const std::string& file : own)
        remove(file.c_str());
    // A share of one session each: the second client can only be served by the other worker.
    ASSERT_TRUE(StartHost({"--control-stdin", "--workers", "2", "--max-sessions", "2", "--verdicts", verdicts}));
    ASSERT_TRUE(WaitForText(m_strStdout, "kxhost: 2 workers (processes ")) << Stdout();
    TestClient first, second, third;
    ASSERT_TRUE(first.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));
    ASSERT_TRUE(second.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(1, "hello", kTimeoutMs));
    ASSERT_TRUE(first.Send("a one\n"));
    ASSERT_TRUE(second.Send("b two\n"));
    EXPECT_TRUE(m_server.WaitFor(0, "a one\n", kTimeoutMs));
    EXPECT_TRUE(m_server.WaitFor(1, "b two\n", kTimeoutMs));

    // Both full: the third waits in the listen queue rather than being refused, and is served
    // once a session ends.
    ASSERT_TRUE(third.Connect("127.0.0.1", m_nPort));
    first.Close();
    ASSERT_TRUE(m_server.WaitFor(2, "hello", kTimeoutMs));
    ASSERT_TRUE(third.Send("c three\n"));
    EXPECT_TRUE(m_server.WaitFor(2, "c three\n", kTimeoutMs));

    // Commands reach every worker: a stats line from each.
    auto statsLines = [this] {
        size_t n = 0;
        for (const std::string& line : Lines(Stdout()))
            n += line.find("\"connections_refused\": 0,") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(m_host->WriteStdin("stats\n"));
    for (int i = 0; i < kTimeoutMs / 20 && statsLines() < 2; ++i)
        Sleep(20);
    EXPECT_EQ(statsLines(), 2u) << Stdout();
    // Each line names its worker.
    EXPECT_THAT(Stdout(), HasSubstr("{\"worker\": 1, \"connections_accepted\": "));
    EXPECT_THAT(Stdout(), HasSubstr("{\"worker\": 2, \"connections_accepted\": "));

    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(second.WaitClosed(kTimeoutMs));
    EXPECT_TRUE(third.WaitClosed(kTimeoutMs));
    const std::string err = Stderr();
    EXPECT_THAT(err, HasSubstr("kxhost: worker 1: connection 1 from 127.0.0.1:"));
    EXPECT_THAT(err, HasSubstr("kxhost: worker 2: connection 1 from 127.0.0.1:"));
    // Three connections over the two: the worker whose session ended served the third.
    const std::string out = Stdout();
    EXPECT_TRUE(out.find(": 2 connections, 2 scanned, 0 blocked\n") != std::string::npos &&
                out.find(": 1 connections, 1 scanned, 0 blocked\n") != std::string::npos)
        << out;
    // Each worker wrote its verdicts to a file of its own: none lost to the other's appends.
    const size_t inFirst = Lines(ReadFile(own[0])).size();
    const size_t inSecond = Lines(ReadFile(own[1])).size();
    EXPECT_EQ(inFirst + inSecond, 3u);
    EXPECT_EQ(inFirst * inSecond, 2u) << "two in one, one in the other";
    for (const std::string& file : own)
        remove(file.c_str());
}

TEST_F(HostWorkerTest, AWorkerThatCannotStartFailsTheHost) {
    EXPECT_EQ(RunHost({"--module", ChildProcess::NativePath(KX_TEST_FAKE_MODULE), "--upstream",
                       "127.0.0.1:" + std::to_string(m_server.Port()), "--listen", "127.0.0.1:0", "--workers", "2",
                       "--block-file", "kxhost_no_such_words"}),
              2);
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: worker 1: cannot read block file"));
    EXPECT_THAT(Stderr(), HasSubstr("ended on its own (exit code 2); stopping the others\n"));
}

TEST_F(HostWorkerTest, AWorkerThatDiesStopsTheOthersAndTheHostFails) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--workers", "2"}));
    ASSERT_TRUE(WaitForText(m_strStdout, ")\n")) << Stdout();
    const std::vector<DWORD> pids = WorkerPids();
    ASSERT_EQ(pids.size(), 2u) << Stdout();
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));

    // Killed with the code of a clean exit, as a process killed under Wine reads.
    ASSERT_TRUE(Terminate(pids[0], 0));
    // The other one is stopped as a quit stops it, and ends cleanly: the failure is the dead one.
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 4);
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: worker 1 (process " + std::to_string(pids[0]) +
                                    ") was killed or crashed (exit code 0, not one of a worker's own); "
                                    "stopping the others\n"));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
}

TEST_F(HostWorkerTest, AWorkerKilledDuringTheDrainFailsTheHost) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--workers", "2", "--drain-seconds", "30"}));
    ASSERT_TRUE(WaitForText(m_strStdout, ")\n")) << Stdout();
    const std::vector<DWORD> pids = WorkerPids();
    ASSERT_EQ(pids.size(), 2u) << Stdout();
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));
    ASSERT_TRUE(m_host->WriteStdin("quit\n"));
    ASSERT_TRUE(WaitForText(m_strStderr, "draining 1 sessions")) << Stderr();
    // Whichever worker drains the session: both are killed as it runs, with code 0.
    for (DWORD pid : pids)
        Terminate(pid, 0);
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 4) << Stderr();
    EXPECT_THAT(Stderr(), HasSubstr("was killed or crashed (exit code 0, not one of a worker's own)\n"));
}

} // namespace
