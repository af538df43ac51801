// A program started by the tests that run kxhost as a process of its own: standard output and
// error go to files, so a full pipe can never stall it, and standard input is a pipe the test
// writes commands to. The child inherits none of the test's other handles (sockets included).
#pragma once

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // args[0] is the program's path (as NativePath gives it). False when it cannot be started.
    bool Start(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath);
    bool WriteStdin(const std::string& text);
    void CloseStdin();
    // The exit code; -1 when the program still ran after timeoutMs (it is killed then).
    int Wait(int timeoutMs);
    // Sends a POSIX signal; false where there are none.
    bool Signal(int signo);
    bool Running() const;

    // A path this build's programs understand: under Wine an absolute Unix path becomes a Z:
    // drive path; elsewhere the path is returned as it is.
    static std::string NativePath(const std::string& path);

private:
    struct State;
    State* m_pState = nullptr;
};
