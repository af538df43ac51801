#include "ChildProcess.h"

#include "KxCommandLine.h"

#include <windows.h>

#include <vector>

struct ChildProcess::State {
    PROCESS_INFORMATION process{};
    HANDLE stdinWrite = nullptr;
    bool done = false;
    int exitCode = -1;
};

std::string ChildProcess::NativePath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::string native = "Z:" + path; // Wine maps drive Z: to the Unix root
    for (char& c : native)
        if (c == '/')
            c = '\\';
    return native;
}

namespace {

HANDLE CreateOutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ChildProcess::~ChildProcess() {
    if (m_pState == nullptr)
        return;
    if (!m_pState->done) {
        TerminateProcess(m_pState->process.hProcess, 1);
        WaitForSingleObject(m_pState->process.hProcess, 5000);
    }
    if (m_pState->stdinWrite != nullptr)
        CloseHandle(m_pState->stdinWrite);
    CloseHandle(m_pState->process.hProcess);
    CloseHandle(m_pState->process.hThread);
    delete m_pState;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& stdoutPath,
                         const std::string& stderrPath) {
    if (m_pState != nullptr || args.empty())
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return false;
    // Only the child's end is inherited, or the child would keep its own stdin open.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = CreateOutputFile(NativePath(stdoutPath));
    HANDLE err = CreateOutputFile(NativePath(stderrPath));
    std::string commandLine;
    for (const std::string& a : args)
        commandLine += (commandLine.empty() ? "" : " ") + KxCommandLine::Quoted(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::string program = NativePath(args[0]);
    // Sockets are inheritable by default: the child gets the three standard handles only, so
    // that no socket of the test (a listening server) lives on in it.
    STARTUPINFOEXA six{};
    six.StartupInfo = si;
    six.StartupInfo.cb = sizeof six;
    HANDLE inherited[3] = {readEnd, out, err};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> list(listSize);
    six.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    bool haveList = listSize != 0 && InitializeProcThreadAttributeList(six.lpAttributeList, 1, 0, &listSize) &&
                    UpdateProcThreadAttribute(six.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              sizeof inherited, nullptr, nullptr);
    BOOL ok = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
              CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                             haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                             haveList ? &six.StartupInfo : &si, &pi);
    if (haveList)
        DeleteProcThreadAttributeList(six.lpAttributeList);
    CloseHandle(readEnd);
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    if (!ok) {
        CloseHandle(writeEnd);
        return false;
    }
    m_pState = new State;
    m_pState->process = pi;
    m_pState->stdinWrite = writeEnd;
    return true;
}

bool ChildProcess::WriteStdin(const std::string& text) {
    if (m_pState == nullptr || m_pState->stdinWrite == nullptr)
        return false;
    DWORD written = 0;
    return WriteFile(m_pState->stdinWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void ChildProcess::CloseStdin() {
    if (m_pState != nullptr && m_pState->stdinWrite != nullptr) {
        CloseHandle(m_pState->stdinWrite);
        m_pState->stdinWrite = nullptr;
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_pState == nullptr)
        return -1;
    if (m_pState->done)
        return m_pState->exitCode;
    m_pState->done = true;
    if (WaitForSingleObject(m_pState->process.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(m_pState->process.hProcess, 1);
        WaitForSingleObject(m_pState->process.hProcess, 5000);
        m_pState->exitCode = -1;
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_pState->process.hProcess, &code);
    m_pState->exitCode = static_cast<int>(code);
    return m_pState->exitCode;
}

bool ChildProcess::Signal(int) { return false; }

bool ChildProcess::Running() const { return m_pState != nullptr && !m_pState->done; }
