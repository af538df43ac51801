#include "HostService.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "DebugLogCheck.h"
#include "KxCommandLine.h"
#include "HostPlatform.h"
#include "ProxyHost.h"
#include "WorkerPool.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
const HostOptions* g_options = nullptr;
int g_exitCode = 0;

void ErrorLine(const std::string& text) {
    fprintf(stderr, "kxhost: %s\n", text.c_str());
    fflush(stderr);
}

// The system's words for GetLastError's code.
std::string LastErrorText() { return HostPlatform::SocketErrorText(static_cast<int>(GetLastError())); }

void SetState(DWORD state, DWORD waitHintMs = 0) {
    static DWORD checkPoint = 0;
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (state == SERVICE_STOPPED && g_exitCode != 0) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = static_cast<DWORD>(g_exitCode);
    }
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkPoint;
    status.dwWaitHint = waitHintMs;
    SetServiceStatus(g_status, &status);
}

// The host's states, as the manager knows them: running once it listens, stopping at the quit.
void OnHostState(const std::string& state) {
    if (state.compare(0, 7, "READY=1") == 0)
        SetState(SERVICE_RUNNING);
    else if (state.compare(0, 10, "STOPPING=1") == 0)
        SetState(SERVICE_STOP_PENDING, (g_options->m_nDrainSeconds + 10) * 1000);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // As a quit: stop accepting, drain for --drain-seconds, close the rest.
        HostPlatform::PostStop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Makes the runtime's standard output and error, and the handles worker processes inherit (with
// --workers), the end of the file at path. Opened for appending only, so that the processes'
// lines land one after another, never over each other. A service starts without standard
// handles, and the runtime's streams then have no descriptor (freopen refuses such a stream):
// such a stream becomes a copy of a fresh one on its descriptor.
void LogToFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const int own = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (own < 0) {
        CloseHandle(file);
        return;
    }
    for (int fd : {1, 2}) {
        FILE* stream = fd == 1 ? stdout : stderr;
        fflush(stream);
        _dup2(own, fd);
        if (_fileno(stream) != fd) {
            FILE* fresh = _fdopen(fd, "ab");
            if (fresh != nullptr)
                *stream = *fresh; // fresh is left as it is: the stream now is it
        }
        setvbuf(stream, nullptr, _IONBF, 0);
        SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
    _close(own);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    g_status = RegisterServiceCtrlHandlerExA(HostService::kName, OnControl, nullptr);
    if (g_status == nullptr)
        return;
    SetState(SERVICE_START_PENDING, 30000);
    // A service has no console: its lines go to a file beside the executable.
    const std::string log = DebugLogCheck::ExecutableFolder() + "kxhost-service.log";
    LogToFile(log);
    HostPlatform::SetStateListener(OnHostState);
    // No standard input to read commands from: the manager's stop is the quit.
    HostOptions options = *g_options;
    options.m_bControlStdin = false;
    if (options.m_nWorkers > 1) {
        WorkerPool pool(options);
        g_exitCode = pool.Run();
    } else {
        ProxyHost host(options);
        g_exitCode = host.Run();
    }
    HostPlatform::SetStateListener(nullptr);
    SetState(SERVICE_STOPPED);
}

// Closes the handle when it goes.
struct ServiceHandle {
    SC_HANDLE handle;
    explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
    ~ServiceHandle() {
        if (handle != nullptr)
            CloseServiceHandle(handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};

} // namespace

bool HostService::Supported() { return true; }

int HostService::Install(const std::vector<std::string>& args) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        ErrorLine("cannot find this executable's path: " + LastErrorText());
        return 2;
    }
    // A service starts in the system folder: a relative path among the options is made whole
    // here, where it was meant.
    std::string command = KxCommandLine::Quoted(path) + " --service run";
    bool pathFollows = false;
    for (const std::string& arg : args) {
        std::string value = arg;
        char full[MAX_PATH];
        if (pathFollows) {
            const DWORD length = GetFullPathNameA(arg.c_str(), sizeof full, full, nullptr);
            if (length != 0 && length < sizeof full)
                value = full;
        }
        pathFollows = false;
        for (const HostOptions::Option& row : HostOptions::Options())
            if (arg == row.name && row.argument != nullptr &&
                (strcmp(row.argument, "PATH") == 0 || strcmp(row.argument, "FILE") == 0))
                pathFollows = true;
        command += " " + KxCommandLine::Quoted(value);
    }
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.handle == nullptr) {
        ErrorLine("cannot open the service control manager: " + LastErrorText());
        return 2;
    }
    ServiceHandle service(CreateServiceA(manager.handle, kName, "kxhost YMSG inspection proxy", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.handle == nullptr) {
        const bool exists = GetLastError() == ERROR_SERVICE_EXISTS;
        ErrorLine(std::string("cannot install the service ") + kName + ": " + LastErrorText() +
                  (exists ? " (--service uninstall removes it)" : ""));
        return 2;
    }
    SERVICE_DESCRIPTIONA description;
    char text[] = "Loads the KxphYmsg module and runs every accepted connection through it.";
    description.lpDescription = text;
    ChangeServiceConfig2A(service.handle, SERVICE_CONFIG_DESCRIPTION, &description);
    printf("kxhost: installed the service %s: %s\n", kName, command.c_str());
    return 0;
}

int HostService::Uninstall() {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.handle == nullptr) {
        ErrorLine("cannot open the service control manager: " + LastErrorText());
        return 2;
    }
    ServiceHandle service(OpenServiceA(manager.handle, kName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.handle == nullptr) {
        ErrorLine(std::string("cannot open the service ") + kName + ": " + LastErrorText());
        return 2;
    }
    SERVICE_STATUS status;
    if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
        // The drain runs first: waited for as long as the service says it needs, at most 2 min.
        for (int i = 0;
             i < 1200 && QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            Sleep(100);
    }
    if (!DeleteService(service.handle)) {
        ErrorLine(std::string("cannot remove the service ") + kName + ": " + LastErrorText());
        return 2;
    }
    CloseServiceHandle(service.handle);
    service.handle = nullptr;
    // The manager removes a service marked for deletion once it is stopped and no handle is left
    // open: said removed only once it is gone, so that an install right after succeeds.
    for (int i = 0; i < 300; ++i) {
        SC_HANDLE left = OpenServiceA(manager.handle, kName, SERVICE_QUERY_STATUS);
        if (left == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            printf("kxhost: removed the service %s\n", kName);
            return 0;
        }
        if (left != nullptr)
            CloseServiceHandle(left);
        Sleep(100);
    }
    ErrorLine(std::string("the service ") + kName + " is marked for deletion but still there after 30 s");
    return 2;
}

int HostService::Run(const HostOptions& options) {
    g_options = &options;
    char name[] = "kxhost";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        ErrorLine("--service run is for the service control manager (" + LastErrorText() +
                  "); start the service with sc start or net start " + kName);
        return 2;
    }
    return g_exitCode;
}
