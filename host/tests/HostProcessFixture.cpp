#include "HostProcessFixture.h"
#include "KxTestFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void HostProcessFixture::SetUp() {
    ASSERT_TRUE(m_server.Start());
    m_strStdout = TestFile("stdout.txt");
    m_strStderr = TestFile("stderr.txt");
}

void HostProcessFixture::TearDown() {
    if (m_host && m_host->Running()) {
        m_host->CloseStdin();
        m_host->Wait(kTimeoutMs);
    }
    m_host.reset();
    remove(m_strStdout.c_str());
    remove(m_strStderr.c_str());
}

std::string HostProcessFixture::TestFile(const std::string& suffix) const {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kxhost_") + info->test_suite_name() + "_" + info->name() + "_" + suffix;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

std::string HostProcessFixture::ReadFile(const std::string& path) { return KxTest::ReadFile(path); }

void HostProcessFixture::WriteFile(const std::string& path, const std::string& content) {
    ASSERT_TRUE(KxTest::WriteFile(path, content));
}

std::string HostProcessFixture::WithoutCarriageReturns(std::string text) {
    return KxTest::WithoutCarriageReturns(std::move(text));
}

std::vector<std::string> HostProcessFixture::Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
        std::string line = text.substr(start, eol - start);
        lines.push_back(line);
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool HostProcessFixture::WaitForText(const std::string& path, const std::string& needle, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (WithoutCarriageReturns(ReadFile(path)).find(needle) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HostProcessFixture::StartHost(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        KX_TEST_KXHOST, "--module", ChildProcess::NativePath(KX_TEST_FAKE_MODULE), "--listen",
        (m_strListenHost.find(':') != std::string::npos ? "[" + m_strListenHost + "]" : m_strListenHost) + ":0",
        "--upstream", "127.0.0.1:" + std::to_string(m_server.Port()),
        // Tests quit with sessions open; the drain has tests of its own.
        "--drain-seconds", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), m_launcher.begin(), m_launcher.end());
    m_host.reset(new ChildProcess);
    if (!m_host->Start(args, m_strStdout, m_strStderr)) {
        ADD_FAILURE() << "cannot start kxhost";
        return false;
    }
    const std::string prefix = "kxhost: listening on ";
    if (!WaitForText(m_strStdout, "\n") || Stdout().find(prefix) != 0) {
        ADD_FAILURE() << "no listening line; stdout: " << Stdout() << " stderr: " << Stderr();
        return false;
    }
    std::string line = Lines(Stdout())[0];
    m_nPort = static_cast<uint16_t>(atoi(line.substr(line.rfind(':') + 1).c_str()));
    return m_nPort != 0;
}

int HostProcessFixture::RunHost(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> all = {KX_TEST_KXHOST};
    all.insert(all.end(), args.begin(), args.end());
    m_host.reset(new ChildProcess);
    if (!m_host->Start(all, m_strStdout, m_strStderr))
        return -1;
    m_host->CloseStdin();
    return m_host->Wait(timeoutMs);
}

int HostProcessFixture::Quit() {
    m_host->WriteStdin("quit\n");
    m_host->CloseStdin();
    return m_host->Wait(kTimeoutMs);
}
