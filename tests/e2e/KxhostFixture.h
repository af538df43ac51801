// The end-to-end setting: a YMSG server of the test, kxhost with the real module as a process of
// its own in front of it, and YMSG clients of the test connecting to kxhost. Each test works in
// a folder of its own beside the test executable.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "VerdictFile.h"
#include "YmsgClient.h"
#include "YmsgServer.h"

class KxhostFixture : public ::testing::Test {
protected:
    // Generous for Wine, where a process start alone takes a good part of a second.
    static constexpr std::chrono::milliseconds kWait{10000};

    void SetUp() override;
    void TearDown() override;

    // A file in the test's folder, as this build's programs name it.
    std::string Path(const std::string& name) const;

    // Starts program (default: the build's kxhost) with --listen m_strListenHost:0 --control-stdin,
    // --module MODULE unless args name one or noModule is set, and args; returns once kxhost
    // printed its listening line (m_nHostPort), or fails the test.
    void StartHost(const std::vector<std::string>& args, const std::string& program = "", bool noModule = false);
    // The arguments that relay to the test's server and write the verdict file, then extra.
    std::vector<std::string> RelayArgs(std::initializer_list<std::string> extra = {}) const;
    // Sends a control command line.
    void Command(const std::string& command);
    // Sends "quit" and returns kxhost's exit code (-1: it did not exit in time and was killed).
    int Quit();

    std::string HostStdout() const;
    std::string HostStderr() const;
    // Waits until stdout or stderr holds needle.
    bool WaitForHostOutput(const std::string& needle, bool stderrSide) const;

    // A client connected to kxhost, or null with a test failure.
    std::unique_ptr<ymsgpeer::YmsgClient> Connect();

    // Waits until the verdict file has count complete lines; the lines parsed so far.
    std::vector<VerdictFile::Line> WaitForVerdicts(size_t count) const;
    std::string VerdictText() const;

    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& content);
    // Windows programs write CR LF to their text-mode output.
    static std::string WithoutCarriageReturns(std::string text);

    ymsgpeer::YmsgServer m_server;
    ChildProcess m_host;
    std::string m_strListenHost = "127.0.0.1"; // set before StartHost
    // A program and its arguments that StartHost runs kxhost through (a shell that sets limits
    // and execs its arguments, say); empty: none.
    std::vector<std::string> m_launcher;
    uint16_t m_nHostPort = 0;
    std::string m_strFolder;
};
