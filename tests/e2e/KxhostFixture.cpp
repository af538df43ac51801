/*
 * Runs kxhost as a child process between a YMSG server and clients that live in the test process.
 * SetUp starts the server first, because RelayArgs needs its endpoint; StartHost then launches the
 * child and reads the port it chose from its redirected stdout, and Connect needs that port.
 * Output and verdicts come back through files in the test's folder, so the waiting helpers poll
 * those files until kWait runs out. TearDown ends the child before the server it relays to.
 */
#include "KxhostFixture.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "PeerSocket.h"
#include "KxTestFiles.h"

namespace {

// The constructor of the global object calls Startup during static initialization, so no test body
// has to do it before opening a socket.
struct SocketsStarted {
    SocketsStarted() { ymsgpeer::PeerSocket::Startup(); }
} g_socketsStarted;

std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests have slashes in both names, which would nest folders:
    // "Settings/KxhostFoldingTest" becomes "Settings_KxhostFoldingTest".
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

} // namespace

void KxhostFixture::SetUp() {
    namespace fs = std::filesystem;
    fs::path folder = fs::current_path() / ("e2e_" + TestName());
    std::error_code ec;
    // A failed run leaves its folder behind; without this, an old listening line or old verdicts
    // could be read as this run's. The next call overwrites ec, so the assertion judges the
    // creation.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    ASSERT_FALSE(ec) << "cannot create " << folder.string();
    m_strFolder = folder.string();
    std::string error;
    ASSERT_TRUE(m_server.Start("127.0.0.1", 0, &error)) << error;
}

void KxhostFixture::TearDown() {
    // End of input quits kxhost; a kxhost that hangs is killed by Wait.
    if (m_host.Running()) {
        m_host.CloseStdin();
        EXPECT_EQ(m_host.Wait(static_cast<int>(kWait.count())), 0) << "kxhost did not quit cleanly at the end";
    }
    m_server.Stop();
    // HasFailure also covers the exit code checked above, so a bad exit keeps the output and
    // verdict files for reading.
    if (!HasFailure()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strFolder, ec);
    }
}

std::string KxhostFixture::Path(const std::string& name) const {
    return (std::filesystem::path(m_strFolder) / name).string();
}

std::vector<std::string> KxhostFixture::RelayArgs(std::initializer_list<std::string> extra) const {
    std::vector<std::string> args = {"--upstream", m_server.Endpoint(), "--verdicts", Path("verdicts.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void KxhostFixture::StartHost(const std::vector<std::string>& args, const std::string& program, bool noModule) {
    const std::string listen = ymsgpeer::JoinHostPort(m_strListenHost, 0);
    std::vector<std::string> all = {program.empty() ? ChildProcess::NativePath(KX_E2E_KXHOST) : program, "--listen",
                                    listen, "--control-stdin"};
    // Starting from noModule makes an explicit refusal and a caller's own --module skip the
    // default in the same way.
    bool hasModule = noModule;
    for (const std::string& a : args)
        hasModule = hasModule || a == "--module";
    if (!hasModule) {
        all.push_back("--module");
        all.push_back(ChildProcess::NativePath(KX_E2E_MODULE));
    }
    // Tests quit with sessions open; the drain has tests of its own.
    if (program.empty())
        all.insert(all.end(), {"--drain-seconds", "0"});
    // The caller's arguments follow the defaults, so a test can pass --drain-seconds 30 after the
    // 0 above and have the later value count.
    all.insert(all.end(), args.begin(), args.end());
    // The launcher must come last here to end up in front: all[0] is then its program, and
    // kxhost's command line becomes its arguments.
    all.insert(all.begin(), m_launcher.begin(), m_launcher.end());
    ASSERT_TRUE(m_host.Start(all, Path("stdout.txt"), Path("stderr.txt"))) << "cannot start " << all[0];
    const std::string marker = "kxhost: listening on " + listen.substr(0, listen.size() - 1);
    ASSERT_TRUE(WaitForHostOutput(marker, false)) << "stdout: " << HostStdout() << "\nstderr: " << HostStderr();
    const std::string out = HostStdout();
    m_nHostPort = static_cast<uint16_t>(std::stoul(out.substr(out.find(marker) + marker.size())));
    ASSERT_NE(m_nHostPort, 0);
}

void KxhostFixture::Command(const std::string& command) {
    ASSERT_TRUE(m_host.WriteStdin(command + "\n")) << "kxhost's stdin is closed";
}

int KxhostFixture::Quit() {
    m_host.WriteStdin("quit\n");
    return m_host.Wait(static_cast<int>(kWait.count()));
}

std::string KxhostFixture::HostStdout() const { return WithoutCarriageReturns(ReadFile(Path("stdout.txt"))); }
std::string KxhostFixture::HostStderr() const { return WithoutCarriageReturns(ReadFile(Path("stderr.txt"))); }

// Each round reads the whole file again, so text printed before the call counts too, and the
// needle is looked for at least once.
bool KxhostFixture::WaitForHostOutput(const std::string& needle, bool stderrSide) const {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        if ((stderrSide ? HostStderr() : HostStdout()).find(needle) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The null return leaves the caller running after the failure is recorded, so callers have to
// check the pointer before using it.
std::unique_ptr<ymsgpeer::YmsgClient> KxhostFixture::Connect() {
    auto client = std::make_unique<ymsgpeer::YmsgClient>();
    std::string error;
    if (!client->Connect(m_strListenHost, m_nHostPort, &error)) {
        ADD_FAILURE() << "cannot connect to kxhost: " << error;
        return nullptr;
    }
    return client;
}

std::string KxhostFixture::VerdictText() const { return ReadFile(Path("verdicts.json")); }

// Reaching the deadline is no failure here: the result is then shorter than count, and callers
// compare its size themselves.
std::vector<VerdictFile::Line> KxhostFixture::WaitForVerdicts(size_t count) const {
    std::vector<VerdictFile::Line> lines;
    std::string error;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        std::string text = VerdictText();
        // Only whole lines: the host may be writing the next one.
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        // A complete line that does not parse will not improve with waiting, so the poll ends at
        // once.
        if (!VerdictFile::Parse(text, lines, error)) {
            ADD_FAILURE() << "verdict file: " << error;
            return lines;
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string KxhostFixture::ReadFile(const std::string& path) { return KxTest::ReadFile(path); }

void KxhostFixture::WriteFile(const std::string& path, const std::string& content) {
    ASSERT_TRUE(KxTest::WriteFile(path, content)) << path;
}

std::string KxhostFixture::WithoutCarriageReturns(std::string text) {
    return KxTest::WithoutCarriageReturns(std::move(text));
}
