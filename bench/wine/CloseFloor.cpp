// kxclosefloor.exe: how long the system takes to let many threads, each blocked in select() on
// its own connections, see their peers' close and close their sockets. It has no code of the
// module: a thread per connection set, as the relay runs them, and nothing else, so that what it
// measures under Wine is Wine's own cost (bench/wine/close_floor.py drives it).
//
//   kxclosefloor.exe --threads N [--sockets 1|2] [--wakeup] [--steps bare|relay]
//
// Listens on 127.0.0.1 and prints "port P"; accepts N * sockets connections, gives each thread
// its sockets (and, with --wakeup, a UDP socket connected to itself that joins every select, as
// the relay's wakeup does), prints "ready" once every thread waits. The peer then closes every
// connection; each thread wakes, then either closes its sockets (bare) or takes the relay's steps
// (relay: the readable size of each socket, shutdown and close of both, a signal on the wakeup).
// Prints "ended N first_wake_ms last_end_ms" (from the first wake) when every thread is done.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Options {
    int threads = 100;
    int sockets = 2;
    bool wakeup = false;
    bool relaySteps = false;
};

struct Worker {
    SOCKET sockets[2] = {INVALID_SOCKET, INVALID_SOCKET};
    SOCKET wakeup = INVALID_SOCKET;
};

Options g_options;
volatile LONG g_waiting = 0;
volatile LONG g_running = 0;
volatile LONG g_woken = 0;
LARGE_INTEGER g_firstWake;
LARGE_INTEGER g_lastEnd;
CRITICAL_SECTION g_timeLock;
HANDLE g_allEnded;

SOCKET SelfConnectedUdp() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    u_long on = 1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::ioctlsocket(s, FIONBIO, &on) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

DWORD WINAPI Run(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    fd_set set;
    FD_ZERO(&set);
    for (SOCKET s : w->sockets)
        if (s != INVALID_SOCKET)
            FD_SET(s, &set);
    if (w->wakeup != INVALID_SOCKET)
        FD_SET(w->wakeup, &set);
    InterlockedIncrement(&g_waiting);
    const int r = ::select(0, &set, nullptr, nullptr, nullptr);
    if (InterlockedIncrement(&g_woken) == 1)
        QueryPerformanceCounter(&g_firstWake);
    if (r > 0 && g_options.relaySteps) {
        for (SOCKET s : w->sockets) {
            u_long readable = 0;
            if (s != INVALID_SOCKET && FD_ISSET(s, &set))
                ::ioctlsocket(s, FIONREAD, &readable);
        }
        for (SOCKET s : w->sockets) {
            if (s == INVALID_SOCKET)
                continue;
            ::shutdown(s, SD_BOTH);
            ::closesocket(s);
            if (w->wakeup != INVALID_SOCKET) {
                char one = 1;
                ::send(w->wakeup, &one, 1, 0);
            }
        }
    } else {
        for (SOCKET s : w->sockets)
            if (s != INVALID_SOCKET)
                ::closesocket(s);
    }
    if (w->wakeup != INVALID_SOCKET)
        ::closesocket(w->wakeup);
    EnterCriticalSection(&g_timeLock);
    QueryPerformanceCounter(&g_lastEnd);
    LeaveCriticalSection(&g_timeLock);
    if (InterlockedDecrement(&g_running) == 0)
        SetEvent(g_allEnded);
    return 0;
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--threads") && next) {
            g_options.threads = atoi(next);
            ++i;
        } else if (!strcmp(a, "--sockets") && next) {
            g_options.sockets = atoi(next);
            ++i;
        } else if (!strcmp(a, "--wakeup")) {
            g_options.wakeup = true;
        } else if (!strcmp(a, "--steps") && next) {
            g_options.relaySteps = !strcmp(next, "relay");
            ++i;
        } else {
            return false;
        }
    }
    return g_options.threads > 0 && (g_options.sockets == 1 || g_options.sockets == 2);
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv)) {
        fprintf(stderr, "usage: kxclosefloor.exe --threads N [--sockets 1|2] [--wakeup] [--steps bare|relay]\n");
        return 2;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
    InitializeCriticalSection(&g_timeLock);
    g_allEnded = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fprintf(stderr, "kxclosefloor: cannot listen (%d)\n", WSAGetLastError());
        return 1;
    }
    printf("port %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    fflush(stdout);

    std::vector<Worker> workers(static_cast<size_t>(g_options.threads));
    for (Worker& w : workers) {
        for (int k = 0; k < g_options.sockets; ++k) {
            w.sockets[k] = ::accept(listener, nullptr, nullptr);
            if (w.sockets[k] == INVALID_SOCKET) {
                fprintf(stderr, "kxclosefloor: accept failed (%d)\n", WSAGetLastError());
                return 1;
            }
        }
        if (g_options.wakeup && (w.wakeup = SelfConnectedUdp()) == INVALID_SOCKET) {
            fprintf(stderr, "kxclosefloor: no wakeup socket (%d)\n", WSAGetLastError());
            return 1;
        }
    }
    g_running = g_options.threads;
    for (Worker& w : workers) {
        HANDLE t = CreateThread(nullptr, 64 * 1024, Run, &w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (t == nullptr) {
            fprintf(stderr, "kxclosefloor: cannot start a thread (%lu)\n", GetLastError());
            return 1;
        }
        CloseHandle(t);
    }
    // Counted before select is entered: a little time lets the last ones reach it.
    while (g_waiting < g_options.threads)
        Sleep(10);
    Sleep(500);
    printf("ready\n");
    fflush(stdout);
    WaitForSingleObject(g_allEnded, INFINITE);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    printf("ended %d %.1f\n", g_options.threads, Milliseconds(g_firstWake, g_lastEnd, frequency));
    fflush(stdout);
    closesocket(listener);
    WSACleanup();
    return 0;
}
