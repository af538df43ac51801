// Signals reach the host's control thread: SIGHUP reloads, SIGUSR1 disconnects, SIGTERM and
// SIGINT shut down cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "HostProcessFixture.h"
#include "TestClient.h"

namespace {

using ::testing::HasSubstr;

class HostSignalTest : public HostProcessFixture {};

TEST_F(HostSignalTest, HangupReloadsAndUser1Disconnects) {
    const std::string words = TestFile("words.txt");
    WriteFile(words, "");
    ASSERT_TRUE(StartHost({"--block-file", words}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));

    WriteFile(words, "one\ntwo\n");
    ASSERT_TRUE(m_host->Signal(SIGHUP));
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: reloaded (2 words)"));
    ASSERT_TRUE(client.Send("x two\nx three\n"));
    EXPECT_TRUE(m_server.WaitFor(0, "x three\n", kTimeoutMs));
    EXPECT_EQ(m_server.Received(0).find("x two"), std::string::npos);

    ASSERT_TRUE(m_host->Signal(SIGUSR1));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    ASSERT_TRUE(m_host->Signal(SIGTERM));
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 2 scanned, 1 blocked\n"));
    remove(words.c_str());
}

TEST_F(HostSignalTest, InterruptShutsDownWithRunningSessions) {
    ASSERT_TRUE(StartHost({}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));
    ASSERT_TRUE(m_host->Signal(SIGINT));
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 0 scanned, 0 blocked\n"));
}

TEST_F(HostSignalTest, TermDrainsWithTrafficInFlightAndASecondTermClosesAtOnce) {
    const std::string verdicts = TestFile("verdicts.json");
    remove(verdicts.c_str());
    ASSERT_TRUE(StartHost({"--drain-seconds", "600", "--verdicts", verdicts, "--quiet"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(client.Send("x one\n"));
    ASSERT_TRUE(m_server.WaitFor(0, "x one\n", kTimeoutMs));
    ASSERT_TRUE(m_host->Signal(SIGTERM));
    ASSERT_TRUE(WaitForText(m_strStderr, "kxhost: draining 1 sessions"));
    // The session goes on relaying through the drain.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send("x during " + std::to_string(i) + "\n"));
        ASSERT_TRUE(m_server.WaitFor(0, "x during " + std::to_string(i) + "\n", kTimeoutMs));
    }
    // SIGUSR2 still answers while draining.
    ASSERT_TRUE(m_host->Signal(SIGUSR2));
    ASSERT_TRUE(WaitForText(m_strStdout, "\"sessions_open\": 1,"));
    ASSERT_TRUE(m_host->Signal(SIGTERM));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    EXPECT_THAT(Stdout(), HasSubstr("\"messages_scanned\": 21,"));
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 21 scanned, 0 blocked\n"));
    EXPECT_EQ(Lines(ReadFile(verdicts)).size(), 21u);
    remove(verdicts.c_str());
}

} // namespace
