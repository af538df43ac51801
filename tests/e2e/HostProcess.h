// A program started by the end-to-end tests (kxhost): standard output and error go to files, so a
// full pipe can never stall it, and standard input is a pipe the test writes commands to.
#pragma once

#include <string>
#include <vector>

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess(); // kills the program if it still runs
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // args[0] is the program's path (as NativePath gives it). False when it cannot be started.
    bool Start(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath);
    bool WriteStdin(const std::string& text);
    void CloseStdin();
    // The exit code; -1 when the program still ran after timeoutMs (it is killed then).
    int Wait(int timeoutMs);
    bool Running() const;

    // A path this build's programs understand: under Wine an absolute Unix path becomes a Z:
    // drive path; elsewhere the path is returned as it is.
    static std::string NativePath(const std::string& path);

private:
    struct State;
    State* m_pState = nullptr;
};
