// A child process for the host's end-to-end tests: standard output and error go to files (no
// pipe can fill up and stall the child), standard input is a pipe the test writes to.
#pragma once

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // args[0] is the program's path. False when it cannot be started.
    bool Start(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath);
    bool WriteStdin(const std::string& text);
    void CloseStdin();
    // The exit code, or -1 when the child is still running after timeoutMs (it is killed then).
    int Wait(int timeoutMs);
    // Sends a POSIX signal; false where there are none.
    bool Signal(int signo);
    bool Running() const;

    // A path the child can be given: Windows programs under Wine need a drive-letter path.
    static std::string NativePath(const std::string& path);

private:
    struct State;
    State* m_pState = nullptr;
};
