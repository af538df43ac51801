#include "HostPlatform.h"

#include <atomic>

namespace {

std::atomic<HostEventQueue*> g_queue{nullptr};

// Runs on a thread the system makes for the event, so posting from here is ordinary code.
BOOL WINAPI OnConsoleControl(DWORD event) {
    HostEventQueue* queue = g_queue.load();
    if (queue == nullptr) return FALSE;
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
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<int>(n);
}
