// kxhost as a newcomer meets it: the README's KxProxy.ini example works as printed, and what
// would leave the debug log silently empty is said on stderr.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>
#include <regex>

#include "KxhostFixture.h"
#include "YmsgBuilders.h"

using namespace ymsgpeer;
namespace fs = std::filesystem;

namespace {

class KxhostOperatorE2eTest : public KxhostFixture {
protected:
    // Copies kxhost, the module and (when withTrace) the trace library into the test's folder:
    // the module reads KxProxy.ini from the host executable's folder. Returns the copied kxhost.
    std::string CopyHost(bool withTrace) {
        std::vector<const char*> files = {KX_E2E_KXHOST, KX_E2E_MODULE};
        if (withTrace)
            files.push_back(KX_E2E_KXDBG);
        for (const char* file : files) {
            std::error_code ec;
            fs::copy_file(ChildProcess::NativePath(file),
                          fs::path(m_strFolder) / fs::path(ChildProcess::NativePath(file)).filename(),
                          fs::copy_options::overwrite_existing, ec);
            EXPECT_FALSE(ec) << "cannot copy " << file << ": " << ec.message();
        }
        return Path(fs::path(ChildProcess::NativePath(KX_E2E_KXHOST)).filename().string());
    }

    // The text of the module's log files in the test's folder, in the order the folder lists them.
    std::string ModuleLog() const {
        std::string log;
        for (const fs::directory_entry& e : fs::directory_iterator(m_strFolder))
            if (e.path().filename().string().rfind("vrn_KxphYmsg_", 0) == 0)
                log += ReadFile(e.path().string());
        return log;
    }

    // The ini example of the README's section on the debug log, exactly as printed.
    static std::string ReadmeIniExample() {
        const std::string readme = ReadFile(KX_E2E_README);
        size_t section = readme.find("## Reading the debug log");
        if (section == std::string::npos)
            return std::string();
        size_t start = readme.find("```ini\n", section);
        if (start == std::string::npos)
            return std::string();
        start += 7;
        return readme.substr(start, readme.find("```", start) - start);
    }
};

TEST_F(KxhostOperatorE2eTest, TheReadmesIniExampleWorksAsPrinted) {
    std::string ini = ReadmeIniExample();
    ASSERT_NE(ini.find("[InteractiveSession]"), std::string::npos) << "no ini example in the README";
    ASSERT_NE(ini.find("Enable=1"), std::string::npos) << ini;
    // The same lines under [ServiceSession] too: under an init system the host counts as a service.
    std::string service = std::regex_replace(ini, std::regex("\\[InteractiveSession\\]"), "[ServiceSession]");
    const std::string host = CopyHost(true);
    WriteFile(Path("KxProxy.ini"), ini + service);
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "forbidden"}), host, true));
    auto client = Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendPacket(MakeMessage("alice", "bob", "a forbidden word")));
    ASSERT_EQ(WaitForVerdicts(1).size(), 1u);
    client->Close();
    ASSERT_EQ(Quit(), 0);
    EXPECT_EQ(HostStderr().find("warning"), std::string::npos) << HostStderr();

    // The log is where the example's remarks say: the host's folder, the default name.
    std::vector<std::string> logs;
    for (const fs::directory_entry& e : fs::directory_iterator(m_strFolder)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(';'), std::string::npos) << "a remark was taken for a value: " << name;
        if (name.rfind("vrn_KxphYmsg_", 0) == 0)
            logs.push_back(e.path().string());
    }
    ASSERT_EQ(logs.size(), 1u) << "no log file vrn_KxphYmsg_<date>.log beside kxhost";
    EXPECT_NE(ReadFile(logs[0]).find("Ymsg Message Packet is blocked"), std::string::npos);
}

TEST_F(KxhostOperatorE2eTest, AMissingTraceLibraryAndAnUnwritableLogFolderAreSaidOnce) {
    const std::string host = CopyHost(false);
    WriteFile(Path("not-a-folder"), "a file where the log folder should be\n");
    const std::string section = "Enable=1\r\nLogFolder=" + Path("not-a-folder") + "/logs\r\n";
    WriteFile(Path("KxProxy.ini"), "[InteractiveSession]\r\n" + section + "[ServiceSession]\r\n" + section);
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs(), host, true));
    for (int i = 0; i < 2; ++i) {
        auto client = Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->SendPacket(MakeMessage("alice", "bob", "hello")));
        ASSERT_EQ(WaitForVerdicts(static_cast<size_t>(i) + 1).size(), static_cast<size_t>(i) + 1);
    }
    ASSERT_EQ(Quit(), 0);
    const std::string err = HostStderr();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("is missing: the module will write no log"), 1u) << err;
    EXPECT_EQ(count("KxDbg32" KX_E2E_LIBRARY_SUFFIX), 1u) << err;
    EXPECT_EQ(count("cannot be written: "), 1u) << err;
    EXPECT_EQ(count("not-a-folder"), 1u) << err;
}

// The figure the README gives a host for each session thread: the module's deepest stack use,
// the debug log at full level (every line formatted, every packet dumped), over the paths a
// session can take.
TEST_F(KxhostOperatorE2eTest, TheDeepestSessionStackLeavesAWideMarginInTheReservation) {
    const std::string host = CopyHost(true);
    const std::string full = "Enable=1\r\nLevel=65535\r\nRobust=1\r\n";
    WriteFile(Path("KxProxy.ini"), "[InteractiveSession]\r\n" + full + "[ServiceSession]\r\n" + full);
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "forbidden", "--stack-report", "--quiet"}), host, true));

    auto client = Connect();
    ASSERT_TRUE(client);
    std::string big;
    while (big.size() < 60000)
        big += "<font face=\"Arial\">w\x1b[31mo\x1b[xlmrd</font> &#114;&amp; <b>x</b> ";
    const std::string packets[] = {
        MakeAuthResponse("alice", "Qz7Secret").Encode(),
        MakeMessage("alice", "bob", big).Encode(),
        MakeMessage("alice", "bob", "a forbidden word").Encode(),
        MakeP2PWrapped(75, MakeMessage("alice", "bob", "inside a notice")),
        MakeP2PWrapped(79, MakeMessage("alice", "bob", "forbidden inside an offer")),
        MakeTyping("alice", "bob", true).Encode(),
        MakeMessage("alice", "carol", "the end").Encode(),
    };
    for (const std::string& packet : packets)
        ASSERT_TRUE(client->Send(packet));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (VerdictText().find("\"to\": \"carol\"") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(VerdictText().find("\"to\": \"carol\""), std::string::npos) << VerdictText();
    ASSERT_TRUE(client->Send("\r\nnot a packet\r\n"));
    ASSERT_TRUE(m_server.Send(0, MakeServerMessage("bob", "alice", big).Encode()));
    ASSERT_TRUE(client->WaitForBytes(big.size(), kWait));
    client->Close();

    // A connection that is not YMSG at all takes the other worker.
    auto raw = Connect();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->Send(std::string(10000, 'x')));
    ASSERT_TRUE(m_server.WaitForBytes(1, 10000, kWait));
    raw->Close();
    ASSERT_EQ(Quit(), 0);

    const std::string out = HostStdout();
    const std::string marker = "kxhost: deepest session stack: ";
    size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    const unsigned long long depth = std::stoull(out.substr(at + marker.size()));
    const unsigned long long reserved = std::stoull(out.substr(out.find(" of ", at) + 4));
    std::cout << "deepest session stack: " << depth << " bytes of " << reserved << " reserved\n";
    RecordProperty("deepest_session_stack", std::to_string(depth));
    EXPECT_GT(depth, 4096u) << "nothing measured";
    // The measurement counts only if the log really ran at full level: the big message dumped.
    const std::string log = ModuleLog();
    EXPECT_NE(log.find(" .w. <KxphYmsg> "), std::string::npos) << "no call tracing in the log";
    EXPECT_NE(log.find(" @@@ <KxphYmsg> "), std::string::npos) << "no progress lines in the log";
    EXPECT_LE(depth * 3, reserved) << "less than a threefold margin: raise the session threads' reservation";
}

// KxphExit shuts the debug log down before the handler's exit runs: the export's own line is the
// last one, the handler's exit (which waits for every session) logs nothing more.
TEST_F(KxhostOperatorE2eTest, KxphExitClosesTheLogBeforeTheHandlersExit) {
    const std::string host = CopyHost(true);
    const std::string full = "Enable=1\r\nLevel=65535\r\nRobust=1\r\n";
    WriteFile(Path("KxProxy.ini"), "[InteractiveSession]\r\n" + full + "[ServiceSession]\r\n" + full);
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--quiet"}), host, true));
    auto client = Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendPacket(MakeMessage("alice", "bob", "hello")));
    ASSERT_EQ(WaitForVerdicts(1).size(), 1u);
    client->Close();
    ASSERT_EQ(Quit(), 0);
    const std::string log = ModuleLog();
    ASSERT_NE(log.find("KxphInit() returns 0"), std::string::npos) << "the handler's call tracing is not in the log";
    const size_t exitLine = log.find("Exit Yahoo messenger handler.");
    ASSERT_NE(exitLine, std::string::npos) << "KxphExit's own line is missing";
    EXPECT_EQ(log.find("KxphExit() called"), std::string::npos) << "the handler's exit logged after the log's shutdown";
    EXPECT_EQ(log.find("KxphExit() returns"), std::string::npos);
    EXPECT_EQ(log.find("\n", exitLine), log.size() - 1) << "lines after KxphExit's own:\n" << log.substr(exitLine);
}

} // namespace
