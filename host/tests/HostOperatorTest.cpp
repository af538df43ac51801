// What an operator runs kxhost with: the stats line, a bound on sessions, the drain on quit,
// verdict file rotation, the line per connection, the version. Against the fake module, so these
// run on both builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "HostProcessFixture.h"
#include "TestClient.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostOperatorTest : public HostProcessFixture {
protected:
    // Asks for the stats line and returns it (the last stdout line that is a JSON object).
    std::string Stats() {
        const size_t before = Lines(Stdout()).size();
        if (!m_host->WriteStdin("stats\n"))
            return std::string();
        for (int i = 0; i < kTimeoutMs / 20; ++i) {
            std::vector<std::string> lines = Lines(Stdout());
            if (lines.size() > before && !lines.back().empty() && lines.back()[0] == '{')
                return lines.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no stats line; stdout: " << Stdout();
        return std::string();
    }
};

TEST_F(HostOperatorTest, StatsCountConnectionsScansAndBlocksByKind) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--block", "spam", "--block-to", "bob"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    const std::string sent = "alice hello\nalice SPAM\nBOB hi\nalice last\n";
    ASSERT_TRUE(client.Send(sent));
    ASSERT_TRUE(m_server.WaitFor(0, "alice last\n", kTimeoutMs));
    const std::string stats = Stats();
    EXPECT_THAT(stats, HasSubstr("\"connections_accepted\": 1,"));
    EXPECT_THAT(stats, HasSubstr("\"sessions_open\": 1,"));
    EXPECT_THAT(stats, HasSubstr("\"connections_refused\": 0,"));
    EXPECT_THAT(stats, HasSubstr("\"messages_scanned\": 4,"));
    EXPECT_THAT(stats, HasSubstr("\"messages_blocked\": {\"word\": 1, \"recipient\": 1, \"pattern\": 0}"));
    EXPECT_THAT(stats, HasSubstr("\"module_loaded\": true"));
    if (HostPlatform::BytesMeasured())
        EXPECT_THAT(stats, HasSubstr("\"bytes_from_client\": " + std::to_string(sent.size()) + ","));
    else
        EXPECT_THAT(stats, HasSubstr("\"bytes_from_client\": null,"));

    client.Close();
    EXPECT_TRUE(m_server.WaitClosed(0, kTimeoutMs));
    // The session's end moves the histogram and the open gauge.
    for (int i = 0; i < kTimeoutMs / 20 && Stats().find("\"sessions_open\": 0,") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string after = Stats();
    EXPECT_THAT(after, HasSubstr("\"sessions_open\": 0,"));
    EXPECT_THAT(after, HasSubstr("\"session_seconds\": {\"count\": 1,"));
    EXPECT_THAT(after, HasSubstr("\"+Inf\": 1}"));
    EXPECT_EQ(Quit(), 0);
}

TEST_F(HostOperatorTest, MaxSessionsServesTheFirstAndClosesAndCountsTheRest) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--max-sessions", "50", "--quiet"}));
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.emplace_back(new TestClient);
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_nPort)) << i;
        // The first 50 are served: each reaches the server before the next one comes.
        if (i < 50) {
            ASSERT_TRUE(m_server.WaitFor(static_cast<size_t>(i), "hello", kTimeoutMs)) << i;
        }
    }
    for (int i = 50; i < 200; ++i)
        EXPECT_TRUE(clients[static_cast<size_t>(i)]->WaitClosed(kTimeoutMs)) << i;
    EXPECT_EQ(m_server.ConnectionCount(), 50u);
    const std::string stats = Stats();
    EXPECT_THAT(stats, HasSubstr("\"connections_accepted\": 200,"));
    EXPECT_THAT(stats, HasSubstr("\"sessions_open\": 50,"));
    EXPECT_THAT(stats, HasSubstr("\"connections_refused\": 150,"));

    // Healthy after: the served ones still relay, and once they are gone a new one is served.
    ASSERT_TRUE(clients[7]->Send("x still here\n"));
    EXPECT_TRUE(m_server.WaitFor(7, "x still here\n", kTimeoutMs));
    clients.clear();
    for (size_t i = 0; i < 50; ++i)
        EXPECT_TRUE(m_server.WaitClosed(i, kTimeoutMs)) << i;
    for (int i = 0; i < kTimeoutMs / 20 && Stats().find("\"sessions_open\": 0,") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TestClient late;
    ASSERT_TRUE(late.Connect("127.0.0.1", m_nPort));
    EXPECT_TRUE(m_server.WaitFor(50, "hello", kTimeoutMs));
    EXPECT_EQ(Quit(), 0);
}

TEST_F(HostOperatorTest, QuitDrainsOpenSessionsThenClosesThemAndLosesNoVerdict) {
    const std::string verdicts = TestFile("verdicts.json");
    remove(verdicts.c_str());
    ASSERT_TRUE(StartHost({"--control-stdin", "--drain-seconds", "3", "--verdicts", verdicts}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(client.Send("x before\n"));
    ASSERT_TRUE(m_server.WaitFor(0, "x before\n", kTimeoutMs));
    ASSERT_TRUE(m_host->WriteStdin("quit\n"));
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: draining 1 sessions for up to 3 s"));

    // No new connection is taken, while the open session keeps relaying.
    TestClient refused;
    EXPECT_TRUE(!refused.Connect("127.0.0.1", m_nPort) || refused.WaitClosed(kTimeoutMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(client.Send("x during\n"));
    EXPECT_TRUE(m_server.WaitFor(0, "x during\n", kTimeoutMs));
    EXPECT_TRUE(m_host->Running());

    // Then the drain time runs out and the rest is closed.
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    m_host->CloseStdin();
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: drain time over: closing 1 sessions\n"));
    EXPECT_EQ(Lines(ReadFile(verdicts)).size(), 2u) << ReadFile(verdicts);
    remove(verdicts.c_str());
}

TEST_F(HostOperatorTest, ASecondQuitEndsTheDrainAtOnceAndAnIdleHostDoesNotWait) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--drain-seconds", "600"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));
    ASSERT_TRUE(m_host->WriteStdin("quit\n"));
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: draining 1 sessions"));
    ASSERT_TRUE(m_host->WriteStdin("quit\n"));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    EXPECT_THAT(Stderr(), HasSubstr("second quit: closing the open sessions now"));

    // Without open sessions a quit does not wait out the drain time.
    ASSERT_TRUE(StartHost({"--control-stdin", "--drain-seconds", "600"}));
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stderr(), Not(HasSubstr("draining")));
}

TEST_F(HostOperatorTest, OneLinePerConnectionUnlessQuiet) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--block", "spam"}));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(client.Send("x spam\nx ok\n"));
        ASSERT_TRUE(m_server.WaitFor(0, "x ok\n", kTimeoutMs));
    }
    ASSERT_TRUE(WaitForText(m_strStderr, "blocked\n"));
    std::vector<std::string> lines = Lines(Stderr());
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    const std::string server = "127.0.0.1:" + std::to_string(m_server.Port());
    EXPECT_THAT(lines[0], HasSubstr("kxhost: connection 1 from 127.0.0.1:"));
    EXPECT_THAT(lines[0], HasSubstr(" to " + server + ": closed after "));
    if (HostPlatform::BytesMeasured()) {
        EXPECT_THAT(lines[0], HasSubstr(", 12 bytes from client, 0 to client"));
    }
    EXPECT_THAT(lines[0], HasSubstr(", 2 scanned, 1 blocked"));
    EXPECT_EQ(Quit(), 0);

    ASSERT_TRUE(StartHost({"--control-stdin", "--quiet"}));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(m_server.WaitFor(1, "hello", kTimeoutMs));
    }
    EXPECT_TRUE(m_server.WaitClosed(1, kTimeoutMs));
    EXPECT_EQ(Quit(), 0);
    EXPECT_EQ(Stderr(), "");
}

TEST_F(HostOperatorTest, TheLineSaysWhenTheServerCannotBeReached) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--upstream", "127.0.0.1:1"})); // nothing listens on port 1
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    ASSERT_TRUE(WaitForText(m_strStderr, "kxhost: connection 1 from 127.0.0.1:"));
    if (HostPlatform::BytesMeasured()) {
        EXPECT_THAT(Stderr(), HasSubstr(" to 127.0.0.1:1: could not connect to the server: refused, closed after "));
    }
    EXPECT_EQ(Quit(), 0);
}

TEST_F(HostOperatorTest, VersionAndStartupWarnings) {
    EXPECT_EQ(RunHost({"--version"}), 0);
    EXPECT_THAT(Stdout(), ::testing::StartsWith("kxhost "));
    EXPECT_THAT(Stdout(), HasSubstr("patterns: "));

    ASSERT_TRUE(StartHost({"--control-stdin", "--upstream", "127.0.0.1:" + std::to_string(m_server.Port())}));
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: warning: --upstream 127.0.0.1:"));
    EXPECT_THAT(Stderr(), HasSubstr(" replaces an earlier --upstream\n"));
}

TEST_F(HostOperatorTest, RotationUnderLoadKeepsEveryVerdictWholeInOneOfTheTwoFiles) {
    const std::string verdicts = TestFile("verdicts.json");
    const std::string rotated = verdicts + ".1";
    remove(verdicts.c_str());
    remove(rotated.c_str());
    ASSERT_TRUE(StartHost({"--control-stdin", "--quiet", "--verdicts", verdicts}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    constexpr int kMessages = 3000;
    std::atomic<bool> reopened{false};
    std::atomic<bool> sent{false};
    // The first half flows while the file is renamed and reopened; the second half starts once
    // kxhost said it reopened, so both files must hold lines whatever the timing.
    std::thread sender([&] {
        for (int i = 0; i < kMessages; i += 10) {
            if (i == kMessages / 2)
                while (!reopened)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string batch;
            for (int k = i; k < i + 10; ++k)
                batch += "x message " + std::to_string(k) + "\n";
            if (!client.Send(batch))
                return;
        }
        sent = true;
    });
    // Rotate while the lines keep coming: rename, then reload as logrotate's postrotate would.
    const bool started = WaitForText(verdicts, "\"conn\": 1");
    const bool renamed = rename(verdicts.c_str(), rotated.c_str()) == 0;
    const bool asked = m_host->WriteStdin("reload\n");
    const bool said = WaitForText(m_strStderr, "verdict file reopened");
    reopened = true;
    sender.join();
    ASSERT_TRUE(started && renamed && asked && said);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(m_server.WaitFor(0, "x message " + std::to_string(kMessages - 1) + "\n", kTimeoutMs));
    EXPECT_EQ(Quit(), 0);

    size_t total = 0;
    for (const std::string& file : {rotated, verdicts}) {
        const std::string text = ReadFile(file);
        ASSERT_FALSE(text.empty()) << file << " is empty: the rotation did not happen under load";
        EXPECT_EQ(text.back(), '\n') << file;
        for (const std::string& line : Lines(text)) {
            EXPECT_EQ(line.rfind("{\"time\": \"", 0), 0u) << line;
            const std::string end = "\"rule\": null, \"charset\": \"utf-8\", \"id_cut\": false}";
            EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kMessages));
    remove(verdicts.c_str());
    remove(rotated.c_str());
}

#ifndef _WIN32
TEST_F(HostOperatorTest, AFailedVerdictWriteIsSaidOnceCountedAndInTheExitCode) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--quiet", "--verdicts", "/dev/full"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(client.Send("x one\nx two\nx three\n"));
    ASSERT_TRUE(m_server.WaitFor(0, "x three\n", kTimeoutMs));
    EXPECT_THAT(Stats(), HasSubstr("\"verdicts_lost\": 3,"));
    EXPECT_EQ(Quit(), 3);
    std::vector<std::string> lines = Lines(Stderr());
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_EQ(lines[0],
              "kxhost: cannot write verdict file /dev/full: No space left on device; verdicts are being "
              "lost (counted in verdicts_lost; exit code 3)");
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 3 scanned, 0 blocked, 3 verdicts lost\n"));
}
#endif

} // namespace
