#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

struct ChildProcess::State {
    pid_t pid = -1;
    int stdinFd = -1;
    bool reaped = false;
    int exitCode = -1;
};

std::string ChildProcess::NativePath(const std::string& path) { return path; }

ChildProcess::~ChildProcess() {
    if (m_pState == nullptr)
        return;
    if (!m_pState->reaped) {
        kill(m_pState->pid, SIGKILL);
        waitpid(m_pState->pid, nullptr, 0);
    }
    if (m_pState->stdinFd >= 0)
        close(m_pState->stdinFd);
    delete m_pState;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& stdoutPath,
                         const std::string& stderrPath) {
    if (m_pState != nullptr || args.empty())
        return false;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = (out >= 0 && err >= 0) ? fork() : -1;
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies only.
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test's own sockets (a listening server) must not live on in the child.
        closefrom(3);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    if (pid < 0) {
        close(in[1]);
        return false;
    }
    // A program that already exited must not kill the test through its stdin.
    signal(SIGPIPE, SIG_IGN);
    m_pState = new State;
    m_pState->pid = pid;
    m_pState->stdinFd = in[1];
    return true;
}

bool ChildProcess::WriteStdin(const std::string& text) {
    if (m_pState == nullptr || m_pState->stdinFd < 0)
        return false;
    return write(m_pState->stdinFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseStdin() {
    if (m_pState != nullptr && m_pState->stdinFd >= 0) {
        close(m_pState->stdinFd);
        m_pState->stdinFd = -1;
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_pState == nullptr)
        return -1;
    if (m_pState->reaped)
        return m_pState->exitCode;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(m_pState->pid, &status, WNOHANG) == m_pState->pid) {
            m_pState->reaped = true;
            m_pState->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_pState->exitCode;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pState->pid, SIGKILL);
    waitpid(m_pState->pid, nullptr, 0);
    m_pState->reaped = true;
    m_pState->exitCode = -1;
    return -1;
}

bool ChildProcess::Signal(int signo) {
    return m_pState != nullptr && !m_pState->reaped && kill(m_pState->pid, signo) == 0;
}

bool ChildProcess::Running() const { return m_pState != nullptr && !m_pState->reaped; }
