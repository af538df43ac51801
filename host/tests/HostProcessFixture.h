// Runs kxhost as a child process in front of a loopback server, with the fake module of the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestServer.h"

class HostProcessFixture : public ::testing::Test {
protected:
    static constexpr int kTimeoutMs = 20000;

    void SetUp() override;
    void TearDown() override;

    // Starts kxhost with the fake module, a free loopback port and the test server as upstream,
    // then the extra arguments; waits for the listening line. False (with a failure) otherwise.
    bool StartHost(const std::vector<std::string>& extra);
    // Runs kxhost with exactly these arguments (after the program) and returns its exit code.
    int RunHost(const std::vector<std::string>& args, int timeoutMs = kTimeoutMs);
    // Waits until the file's text (CR LF read as LF) contains needle.
    bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs = kTimeoutMs);
    // "quit" on stdin (or stdin closed) and the exit code.
    int Quit();

    // The child's output with line ends as LF (a Windows console program writes CR LF).
    std::string Stdout() const { return WithoutCarriageReturns(ReadFile(m_strStdout)); }
    std::string Stderr() const { return WithoutCarriageReturns(ReadFile(m_strStderr)); }
    static std::string WithoutCarriageReturns(std::string text);
    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& content);
    static std::vector<std::string> Lines(const std::string& text);

    // A file name unique to the running test, in the working folder.
    std::string TestFile(const std::string& suffix) const;

    TestServer m_server;
    std::unique_ptr<ChildProcess> m_host;
    std::string m_strStdout;
    std::string m_strStderr;
    uint16_t m_nPort = 0;
    std::string m_strListenHost = "127.0.0.1";
    // Programs StartHost runs kxhost through (e.g. prlimit and its arguments); empty: none.
    std::vector<std::string> m_launcher;
};
