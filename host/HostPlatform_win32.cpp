#include "HostPlatform.h"
#include "KxCommandLine.h"
#include "StackProbe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

std::atomic<HostEventQueue*> g_queue{nullptr};

// Runs on a thread the system makes for the event, so posting from here is ordinary code.
BOOL WINAPI OnConsoleControl(DWORD event) {
    HostEventQueue* queue = g_queue.load();
    if (queue == nullptr)
        return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        queue->Post(HostEvent::Quit);
        return TRUE;
    }
    return FALSE;
}

} // namespace

bool HostPlatform::TransparentSupported() { return false; }

bool HostPlatform::InstallHandlers(HostEventQueue* queue, std::string& error) {
    g_queue.store(queue);
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        g_queue.store(nullptr);
        error = "cannot install the console control handler (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

void HostPlatform::RemoveHandlers() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_queue.store(nullptr);
}

bool HostPlatform::OriginalDestination(SOCKET s, sockaddr_storage& address, int& length, std::string& error) {
    error = "transparent redirection is not supported on Windows";
    return false;
}

void HostPlatform::PrepareListener(SOCKET s) {
    // Windows lets a second socket steal a port bound without this; with it a port in use fails.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

int HostPlatform::ReadStandardInput(char* buffer, int size) {
    DWORD n = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr)) {
        // The writer closing its end of a pipe is the end of input, not a failure.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : kReadFailed;
    }
    return static_cast<int>(n);
}

namespace {

// The system's own words for a Windows error code, without the trailing line end and full stop.
std::string SystemMessage(DWORD code) {
    char text[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = 0;
    return (n > 0 ? std::string(text) : std::string("unknown reason")) + " (error " + std::to_string(code) + ")";
}

} // namespace

HostPlatform::FileHandle HostPlatform::OpenForAppending(const std::string& path, std::string& reason) {
    // Write access, not append-only data access: undoing a cut write sets the file's end. Every
    // write goes to the end all the same (AppendWhole), and this process is the only writer.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemMessage(GetLastError());
        return kNoFile;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool HostPlatform::AppendWhole(FileHandle handle, const char* data, size_t n, std::string& reason, bool& undone) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    undone = true;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER start;
    if (!SetFilePointerEx(file, zero, &start, FILE_END)) {
        reason = SystemMessage(GetLastError());
        return false;
    }
    size_t written = 0;
    while (written < n) {
        DWORD k = 0;
        if (WriteFile(file, data + written, static_cast<DWORD>(n - written), &k, nullptr) && k > 0) {
            written += k;
            continue;
        }
        DWORD code = GetLastError();
        reason = SystemMessage(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
        if (written == 0)
            return false;
        undone = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        return false;
    }
    return true;
}

void HostPlatform::CloseFile(FileHandle file) {
    if (file != kNoFile)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool HostPlatform::BytesMeasured() { return false; }

SOCKET HostPlatform::BytesHandle(SOCKET) { return INVALID_SOCKET; }

bool HostPlatform::ConnectionBytes(SOCKET, uint64_t&, uint64_t&) { return false; }

void HostPlatform::CloseBytesHandle(SOCKET) {}

HostPlatform::ConnectState HostPlatform::ConnectOutcome(SOCKET) { return ConnectState::Unknown; }

bool HostPlatform::IdleMilliseconds(SOCKET, uint64_t&) { return false; }

void HostPlatform::Interrupt(SOCKET) {}

bool HostPlatform::SetKeepalive(SOCKET s) {
    BOOL on = TRUE;
    return setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

namespace {
std::atomic<HostPlatform::StateListener> g_stateListener{nullptr};
}

void HostPlatform::Notify(const std::string& state) {
    if (StateListener listener = g_stateListener.load())
        listener(state);
}

void HostPlatform::SetStateListener(StateListener listener) { g_stateListener.store(listener); }

void HostPlatform::PostStop() {
    if (HostEventQueue* queue = g_queue.load())
        queue->Post(HostEvent::Quit);
}

bool HostPlatform::MarksSupported() { return false; }

bool HostPlatform::MarkSocket(SOCKET, uint32_t, std::string& error) {
    error = "socket marks are a Linux feature";
    return false;
}

namespace {

struct ThreadStart {
    HostPlatform::ThreadFunction fn;
    void* argument;
};

typedef VOID(WINAPI* StackLimitsFn)(PULONG_PTR, PULONG_PTR);

// The painted range: from a few pages above the reservation's end (the stack overflow area stays
// untouched) up to a page below the caller's frame.
bool PaintableRange(unsigned char*& low, unsigned char*& high) {
    StackLimitsFn limits = reinterpret_cast<StackLimitsFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentThreadStackLimits")));
    if (limits == nullptr)
        return false;
    ULONG_PTR bottom = 0;
    ULONG_PTR top = 0;
    limits(&bottom, &top);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    low = reinterpret_cast<unsigned char*>(bottom) + 16 * 1024;
    high = reinterpret_cast<unsigned char*>(here - 4096);
    return high > low;
}

// Downward, word by word: each write to the guard page commits it and moves the guard one page
// down, as the stack's own growth does.
__attribute__((noinline)) void Paint(unsigned char* low, unsigned char* high) {
    for (volatile unsigned char* p = high; p > low;)
        *--p = StackProbe::kPaint;
}

DWORD WINAPI RunThread(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    StackProbe::Run(start.fn, start.argument, PaintableRange, Paint);
    return 0;
}

} // namespace

bool HostPlatform::StartThread(ThreadFunction fn, void* argument, size_t stackBytes, ThreadHandle& handle) {
    ThreadStart* start = new (std::nothrow) ThreadStart{fn, argument};
    if (start == nullptr)
        return false;
    // A reservation, not a commit: without the flag the size is committed and the reservation
    // stays the executable's default (2 MiB), which is what exhausts a 32-bit address space.
    HANDLE thread = CreateThread(nullptr, stackBytes, RunThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    handle = reinterpret_cast<ThreadHandle>(thread);
    return true;
}

void HostPlatform::JoinThread(ThreadHandle handle) {
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void HostPlatform::FitAllocatorToLimits() {}

uint32_t HostPlatform::SessionCapacity(size_t stackBytes, std::string& how) {
    // Windows has no small descriptor limit; the 32-bit address space is what runs out. Each
    // session also needs heap (buffers, the module's session) besides its stack; a twentieth of the
    // space stays for the rest of the process.
    constexpr uint64_t kHeapPerSession = 128 * 1024;
    MEMORYSTATUSEX memory;
    memory.dwLength = sizeof memory;
    uint64_t space = 2048ULL * 1024 * 1024;
    if (GlobalMemoryStatusEx(&memory))
        space = memory.ullTotalVirtual;
    uint64_t perThread = stackBytes;
    // Wine gives every thread at least 1 MiB of stack whatever the reservation asks, and a
    // kernel-side stack of 1 MiB in the same address space (measured: 2 MiB a thread, about
    // 1,870 threads in 4 GiB).
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (wine)
        perThread = (stackBytes < 1024 * 1024 ? 1024 * 1024 : stackBytes) + 1024 * 1024;
    uint64_t capacity = space / 20 * 19 / (perThread + kHeapPerSession);
    if (capacity > 100000)
        capacity = 100000;
    if (capacity == 0)
        capacity = 1;
    how = "address space " + std::to_string(space / (1024 * 1024)) + " MiB at " +
          std::to_string((perThread + kHeapPerSession) / 1024) + " KiB a session" + (wine ? " under Wine" : "");
    return static_cast<uint32_t>(capacity);
}

std::string HostPlatform::SocketErrorText(int code) { return SystemMessage(static_cast<DWORD>(code)); }

std::string HostPlatform::LoaderError(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module != nullptr) {
        FreeLibrary(module);
        return "it loads now";
    }
    return SystemMessage(GetLastError());
}

namespace {

// An inheritable copy of one of this process's standard handles (null stays null).
HANDLE InheritableCopy(DWORD which) {
    HANDLE original = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (original == nullptr || original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

BOOL WINAPI IgnoreConsoleStops(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

} // namespace

bool HostPlatform::WorkersSupported() { return true; }

bool HostPlatform::StartWorker(const std::vector<std::string>& args, SOCKET listener, Worker& worker,
                               std::string& error) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        error = "cannot find this executable's path (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string command = KxCommandLine::Quoted(path);
    for (const std::string& arg : args)
        command += " " + KxCommandLine::Quoted(arg);

    // Only the pipe's reading end is inherited: a worker holding another worker's writing end
    // would keep that one's input open after the parent closed it.
    SECURITY_ATTRIBUTES plain = {sizeof plain, nullptr, FALSE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &plain, 0)) {
        error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    HANDLE output = InheritableCopy(STD_OUTPUT_HANDLE);
    HANDLE errors = InheritableCopy(STD_ERROR_HANDLE);
    bool inheritable =
        SetHandleInformation(reading, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        SetHandleInformation(reinterpret_cast<HANDLE>(listener), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = reading;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION created;
    DWORD code = 0;
    BOOL started = FALSE;
    if (!inheritable)
        code = GetLastError();
    else if (!(started =
                   CreateProcessA(path, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)))
        code = GetLastError();
    CloseHandle(reading);
    if (output != nullptr)
        CloseHandle(output);
    if (errors != nullptr)
        CloseHandle(errors);
    if (!started) {
        CloseHandle(writing);
        error = "cannot start a worker process (error " + std::to_string(code) + ")";
        return false;
    }
    CloseHandle(created.hThread);
    worker.process = reinterpret_cast<uintptr_t>(created.hProcess);
    worker.input = reinterpret_cast<uintptr_t>(writing);
    worker.pid = created.dwProcessId;
    return true;
}

bool HostPlatform::TellWorker(Worker& worker, const std::string& text) {
    if (worker.input == 0)
        return false;
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(worker.input), text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) &&
           written == text.size();
}

void HostPlatform::CloseWorkerInput(Worker& worker) {
    if (worker.input != 0)
        CloseHandle(reinterpret_cast<HANDLE>(worker.input));
    worker.input = 0;
}

bool HostPlatform::WorkerEnded(const Worker& worker, int& exitCode) {
    HANDLE process = reinterpret_cast<HANDLE>(worker.process);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    exitCode = static_cast<int>(code);
    return true;
}

void HostPlatform::ReleaseWorker(Worker& worker) {
    CloseWorkerInput(worker);
    if (worker.process != 0)
        CloseHandle(reinterpret_cast<HANDLE>(worker.process));
    worker.process = 0;
}

void HostPlatform::LeaveStopsToParent() { SetConsoleCtrlHandler(IgnoreConsoleStops, TRUE); }
