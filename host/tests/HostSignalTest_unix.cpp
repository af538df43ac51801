// Signals reach the host's control thread: SIGHUP reloads, SIGUSR1 disconnects, SIGTERM and
// SIGINT shut down cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "HostProcessFixture.h"
#include "TestClient.h"

namespace {

using ::testing::HasSubstr;

class HostSignalTest : public HostProcessFixture {};

// The kernel's view of kxhost's two sockets of a session (ss, iproute2): each has a keepalive
// timer, so a peer that vanished without a word is found out.
TEST_F(HostSignalTest, BothLegsOfASessionKeepAliveUnlessTurnedOff) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "--keepalive" : "--no-keepalive");
        ASSERT_TRUE(StartHost({"--control-stdin", on ? "--keepalive" : "--no-keepalive"}));
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(m_server.WaitFor(on ? 0 : 1, "hello", kTimeoutMs));
        auto timers = [](const std::string& filter) {
            std::string out;
            FILE* pipe = popen(("ss -tnoH state established '( " + filter + " )' 2>&1").c_str(), "r");
            if (pipe == nullptr)
                return out;
            char buffer[512];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
            return out;
        };
        // kxhost's end of the client's connection, and its end of the server's.
        const std::string clientLeg = timers("sport = :" + std::to_string(m_nPort));
        const std::string serverLeg = timers("dport = :" + std::to_string(m_server.Port()));
        ASSERT_THAT(clientLeg, HasSubstr(":" + std::to_string(m_nPort))) << "ss lists the connection";
        EXPECT_EQ(clientLeg.find("timer:(keepalive,") != std::string::npos, on) << clientLeg;
        EXPECT_EQ(serverLeg.find("timer:(keepalive,") != std::string::npos, on) << serverLeg;
        EXPECT_EQ(Quit(), 0);
    }
}

TEST_F(HostSignalTest, AnIdleSessionIsClosedAtTheIdleTimeout) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--idle-timeout", "700ms"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(client.Send("a hello\n"));
    ASSERT_TRUE(m_server.WaitFor(0, "a hello\n", kTimeoutMs));
    const auto quiet = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    const auto waited = std::chrono::steady_clock::now() - quiet;
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_TRUE(m_server.WaitClosed(0, kTimeoutMs));
    EXPECT_TRUE(WaitForText(m_strStderr, ": closed idle: no data either way for 0.7 s (--idle-timeout), closed after "))
        << Stderr();
    EXPECT_EQ(Quit(), 0);
}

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

TEST_F(HostSignalTest, OutOfDescriptorsPausesAcceptingAndRecovers) {
    // 40 descriptors: a handful of sessions (3 each with the fake module, one more for the byte
    // count) exhaust them and accept fails with EMFILE.
    m_launcher = {"/usr/bin/prlimit", "--nofile=40:40"};
    ASSERT_TRUE(StartHost({"--control-stdin", "--quiet", "--max-sessions", "1000"}));
    // Which call meets EMFILE first, accept or a session's own socket, is a race (a session whose
    // socket fails gives its descriptors back at once): clients keep coming, in rounds, until an
    // accept meets it; each round's connections wait in the kernel's queue.
    const std::string pausing = "accept failed: Too many open files (out of descriptors); pausing new connections";
    std::vector<std::unique_ptr<TestClient>> clients;
    bool paused = false;
    for (int round = 0; round < 10 && !paused; ++round) {
        for (int i = 0; i < 20; ++i) {
            clients.emplace_back(new TestClient);
            ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_nPort));
        }
        paused = WaitForText(m_strStderr, pausing, kTimeoutMs / 10);
    }
    ASSERT_TRUE(paused) << Stderr();
    EXPECT_LT(m_server.ConnectionCount(), clients.size());
    ASSERT_TRUE(m_host->WriteStdin("stats\n"));
    ASSERT_TRUE(WaitForText(m_strStdout, "\"accept_errors\": "));
    EXPECT_EQ(Stdout().find("\"accept_errors\": 0,"), std::string::npos) << Stdout();
    // Said once, however long it lasts.
    std::string err = Stderr();
    EXPECT_EQ(err.find("pausing"), err.rfind("pausing")) << err;

    // Descriptors come back: a new connection is served again.
    clients.clear();
    ASSERT_TRUE(WaitForText(m_strStderr, "kxhost: accepting again"));
    TestClient fresh;
    ASSERT_TRUE(fresh.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(fresh.Send("x fresh\n"));
    bool relayed = false;
    for (int i = 0; i < kTimeoutMs / 20 && !relayed; ++i) {
        for (size_t c = 0; c < m_server.ConnectionCount() && !relayed; ++c)
            relayed = m_server.Received(c).find("x fresh\n") != std::string::npos;
        if (!relayed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(relayed);
    EXPECT_EQ(Quit(), 0);
}

} // namespace
