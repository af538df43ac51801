#include "HostPlatform.h"
#include "SocketEndpoint.h"
#include "StackProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <linux/netfilter_ipv4.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include "CgroupMemory.h"
#include "TcpBytes.h"

#ifndef IP6T_SO_ORIGINAL_DST
#define IP6T_SO_ORIGINAL_DST 80 // linux/netfilter_ipv6/ip6_tables.h, whose header does not build as C++
#endif

namespace {

// The self-pipe: a handler writes the signal number, the watcher thread turns it into an event.
int g_pipe[2] = {-1, -1};
std::atomic<HostPlatform::StateListener> g_stateListener{nullptr};
std::thread g_watcher;
constexpr unsigned char kStopWatcher = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP};

void OnSignal(int signo) {
    int saved = errno; // the interrupted code may be about to read errno
    unsigned char byte = static_cast<unsigned char>(signo);
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void Watch(HostEventQueue* queue) {
    for (;;) {
        unsigned char byte;
        ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kStopWatcher)
            return;
        switch (byte) {
        case SIGINT:
        case SIGTERM: queue->Post(HostEvent::Quit); break;
        case SIGUSR1: queue->Post(HostEvent::Disconnect); break;
        case SIGUSR2: queue->Post(HostEvent::Stats); break;
        case SIGHUP: queue->Post(HostEvent::Reload); break;
        default: break;
        }
    }
}

} // namespace

bool HostPlatform::TransparentSupported() { return true; }

bool HostPlatform::InstallHandlers(HostEventQueue* queue, std::string& error) {
    if (::pipe(g_pipe) != 0) {
        error = std::string("cannot create the signal pipe: ") + strerror(errno);
        return false;
    }
    for (int fd : g_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A full pipe must never block a handler; a lost duplicate notice does no harm.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    g_watcher = std::thread(Watch, queue);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        sigaction(signo, &action, nullptr);
    // A client that goes away must not kill the host through a write to its socket.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void HostPlatform::RemoveHandlers() {
    if (g_pipe[0] < 0)
        return;
    for (int signo : kSignals)
        signal(signo, SIG_DFL);
    unsigned char stop = kStopWatcher;
    // The pipe is empty or nearly so here; a blocking write is safe and must not be lost.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) & ~O_NONBLOCK);
    ssize_t ignored = ::write(g_pipe[1], &stop, 1);
    (void)ignored;
    if (g_watcher.joinable())
        g_watcher.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool HostPlatform::OriginalDestination(SOCKET s, sockaddr_storage& address, int& length, std::string& error) {
    sockaddr_storage local;
    socklen_t localLength = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        error = std::string("getsockname failed: ") + strerror(errno);
        return false;
    }
    // An IPv4 connection on a dual-stack listener ([::]) has a mapped IPv6 address, but netfilter
    // tracked it as IPv4: asked as IPv6 it has no original destination.
    sockaddr_storage unmapped;
    if (SocketEndpoint::Unmapped(reinterpret_cast<const sockaddr*>(&local), static_cast<int>(localLength), unmapped))
        local = unmapped;
    memset(&address, 0, sizeof address);
    socklen_t n = sizeof address;
    const bool v6 = local.ss_family == AF_INET6;
    int rc = v6 ? ::getsockopt(s, SOL_IPV6, IP6T_SO_ORIGINAL_DST, &address, &n)
                : ::getsockopt(s, SOL_IP, SO_ORIGINAL_DST, &address, &n);
    if (rc != 0) {
        error = std::string("no original destination: ") + strerror(errno);
        return false;
    }
    // The kernel leaves the length as it was given: the address's own family says what it holds.
    // Without a redirection the answer is the listening address itself (conntrack tracks every
    // connection once any rule needs it): relaying there would connect the host to itself over
    // and over. Compared by address and port, not by bytes: the lengths never match.
    const bool own = SocketEndpoint::Same(address, local);
    n = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (own) {
        error = "the connection was not redirected (its destination is this host's listening address)";
        return false;
    }
    length = static_cast<int>(n);
    return true;
}

void HostPlatform::PrepareListener(SOCKET s) {
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int HostPlatform::ReadStandardInput(char* buffer, int size) {
    for (;;) {
        ssize_t n = ::read(0, buffer, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? kReadFailed : static_cast<int>(n);
    }
}

HostPlatform::FileHandle HostPlatform::OpenForAppending(const std::string& path, std::string& reason) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        reason = strerror(errno);
    return fd < 0 ? kNoFile : fd;
}

bool HostPlatform::AppendWhole(FileHandle file, const char* data, size_t n, std::string& reason, bool& undone) {
    const int fd = static_cast<int>(file);
    size_t written = 0;
    undone = true;
    while (written < n) {
        ssize_t k = ::write(fd, data + written, n - written);
        if (k > 0) {
            written += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        reason = strerror(k < 0 ? errno : EIO);
        if (written == 0)
            return false;
        // Only this process appends, so the cut bytes are the last ones in the file.
        struct stat st;
        undone = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(written) &&
                 ::ftruncate(fd, st.st_size - static_cast<off_t>(written)) == 0;
        return false;
    }
    return true;
}

void HostPlatform::CloseFile(FileHandle file) {
    if (file != kNoFile)
        ::close(static_cast<int>(file));
}

bool HostPlatform::BytesMeasured() { return true; }

SOCKET HostPlatform::BytesHandle(SOCKET client) {
    int fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? INVALID_SOCKET : fd;
}

bool HostPlatform::ConnectionBytes(SOCKET handle, uint64_t& received, uint64_t& sent) {
    return handle != INVALID_SOCKET && TcpBytes(handle, received, sent);
}

HostPlatform::ConnectState HostPlatform::ConnectOutcome(SOCKET handle) {
    bool connected = false;
    bool answered = false;
    bool retransmitted = false;
    if (handle == INVALID_SOCKET || !TcpConnectState(handle, connected, answered) ||
        !TcpRetransmitted(handle, retransmitted))
        return ConnectState::Unknown;
    if (connected)
        return ConnectState::Connected;
    // Whether a reset came back is not reliably counted on a socket whose connect failed; SYNs
    // sent again and nothing back is a server that did not answer.
    return retransmitted && !answered ? ConnectState::NoAnswer : ConnectState::Refused;
}

bool HostPlatform::IdleMilliseconds(SOCKET handle, uint64_t& idle) {
    return handle != INVALID_SOCKET && TcpIdle(handle, idle);
}

void HostPlatform::Interrupt(SOCKET handle) {
    if (handle != INVALID_SOCKET)
        ::shutdown(handle, SHUT_RDWR);
}

bool HostPlatform::SetKeepalive(SOCKET s) {
    int on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

void HostPlatform::CloseBytesHandle(SOCKET handle) {
    if (handle != INVALID_SOCKET)
        ::close(handle);
}

void HostPlatform::Notify(const std::string& state) {
    sd_notify(0, state.c_str());
    if (StateListener listener = g_stateListener.load())
        listener(state);
}

void HostPlatform::SetStateListener(StateListener listener) { g_stateListener.store(listener); }

// As SIGTERM from outside: the watcher turns it into a quit.
void HostPlatform::PostStop() { ::kill(::getpid(), SIGTERM); }

bool HostPlatform::MarksSupported() { return true; }

bool HostPlatform::MarkSocket(SOCKET s, uint32_t mark, std::string& error) {
    if (::setsockopt(s, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        error = std::string("cannot mark the upstream socket: ") + strerror(errno) +
                (errno == EPERM ? " (SO_MARK needs CAP_NET_ADMIN or CAP_NET_RAW)" : "");
        return false;
    }
    return true;
}

namespace {

struct ThreadStart {
    HostPlatform::ThreadFunction fn;
    void* argument;
};

// The painted range: from the lowest usable byte of this thread's stack up to a page below the
// caller's frame (the caller keeps running above it).
bool PaintableRange(unsigned char*& low, unsigned char*& high) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* base = nullptr;
    size_t size = 0;
    size_t guard = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    low = static_cast<unsigned char*>(base) + guard + 256;
    high = reinterpret_cast<unsigned char*>(here - 4096);
    return high > low;
}

__attribute__((noinline)) void Paint(unsigned char* low, unsigned char* high) {
    for (volatile unsigned char* p = low; p < high; ++p)
        *p = StackProbe::kPaint;
}

void* RunThread(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    StackProbe::Run(start.fn, start.argument, PaintableRange, Paint);
    return nullptr;
}

} // namespace

bool HostPlatform::StartThread(ThreadFunction fn, void* argument, size_t stackBytes, ThreadHandle& handle) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size =
        stackBytes < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : stackBytes;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
    ThreadStart* start = new (std::nothrow) ThreadStart{fn, argument};
    pthread_t thread;
    int rc = start == nullptr ? ENOMEM : pthread_create(&thread, &attr, RunThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    handle = static_cast<ThreadHandle>(thread);
    return true;
}

void HostPlatform::JoinThread(ThreadHandle handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

namespace {

// glibc gives each thread arena up to 64 MiB of address space (HEAP_MAX_SIZE on 64-bit), by
// default up to eight arenas a core: measured 8 GiB of address space for 1,000 sessions on 15
// cores against 280 KiB a session with one arena, the same resident memory either way.
constexpr uint64_t kArenaBytes = 64ULL * 1024 * 1024;
// A session's address space besides its stack (measured about 24 KiB: the guard page, the
// module's buffers and session), with room to spare.
constexpr uint64_t kSpacePerSession = 64 * 1024;
// A session's memory as a control group charges it, user and kernel (measured 61 KiB idle: the
// thread, its stack pages, two sockets, the wake-up pair, the buffers), with room for a message
// in flight.
constexpr uint64_t kMemoryPerSession = 128 * 1024;

uint64_t AddressSpaceLimit() {
    rlimit space;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return 0;
    return space.rlim_cur;
}

// The arenas an address-space limit leaves room for: an eighth of it at most, at least one.
int ArenasFor(uint64_t space) {
    uint64_t arenas = space / 8 / kArenaBytes;
    return static_cast<int>(arenas < 1 ? 1 : arenas > 64 ? 64 : arenas);
}

uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string MiB(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

} // namespace

void HostPlatform::FitAllocatorToLimits() {
#ifdef M_ARENA_MAX
    const uint64_t space = AddressSpaceLimit();
    if (space != 0)
        mallopt(M_ARENA_MAX, ArenasFor(space));
#endif
}

uint32_t HostPlatform::SessionCapacity(size_t stackBytes, std::string& how) {
    struct Bound {
        uint64_t sessions;
        std::string text;
    };
    std::vector<Bound> bounds;
    // A session holds the client's socket, the upstream socket, the module's wake-up pair and the
    // host's byte-counting duplicate; a few dozen descriptors stay for the host itself.
    constexpr uint64_t kDescriptorsPerSession = 5;
    constexpr uint64_t kReserved = 64;
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        bounds.push_back({files.rlim_cur > kReserved ? (files.rlim_cur - kReserved) / kDescriptorsPerSession : 1,
                          "descriptor limit " + std::to_string(files.rlim_cur) + " (" +
                              std::to_string(kDescriptorsPerSession) + " a session)"});
    // Address space: only a limit someone set (ulimit -v) binds a 64-bit process. A tenth of what
    // is left stays for the rest of the process.
    if (const uint64_t space = AddressSpaceLimit()) {
        const int arenas = ArenasFor(space);
        const uint64_t taken = AddressSpaceInUse() + arenas * kArenaBytes;
        const uint64_t perSession = stackBytes + kSpacePerSession;
        bounds.push_back({space > taken ? (space - taken) / 10 * 9 / perSession : 0,
                          "address-space limit " + MiB(space) + " (" + std::to_string(perSession / 1024) +
                              " KiB a session, " + std::to_string(arenas) +
                              (arenas == 1 ? " malloc arena)" : " malloc arenas)")});
    }
    CgroupMemory::Limit memory;
    if (CgroupMemory::Read("", memory)) {
        const uint64_t left = memory.nLimitBytes > memory.nUsageBytes ? memory.nLimitBytes - memory.nUsageBytes : 0;
        bounds.push_back({left / 10 * 9 / kMemoryPerSession,
                          memory.where + ", " + MiB(memory.nLimitBytes) + " (" + MiB(left) + " free, " +
                              std::to_string(kMemoryPerSession / 1024) + " KiB a session)"});
    }
    std::stable_sort(bounds.begin(), bounds.end(),
                     [](const Bound& a, const Bound& b) { return a.sessions < b.sessions; });
    uint64_t capacity = bounds.empty() ? 100000 : bounds[0].sessions;
    if (capacity > 100000)
        capacity = 100000;
    if (capacity == 0)
        capacity = 1;
    how = bounds.empty() ? std::string("absence of any limit") : bounds[0].text;
    for (size_t i = 1; i < bounds.size(); ++i)
        how += (i == 1 ? "; within the " : ", the ") + bounds[i].text;
    how += "; " + std::to_string(stackBytes / 1024) + " KiB stacks";
    return static_cast<uint32_t>(capacity);
}

std::string HostPlatform::SocketErrorText(int code) {
    // The platform layer turned errno into a Windows Sockets number; find the errno back. Where
    // two map to one number the larger is the socket's own (ECONNRESET over EPIPE, ENOBUFS over
    // ENOMEM).
    int found = 0;
    for (int err = 1; err < 256; ++err)
        if (KxErrnoToWsa(err) == code)
            found = err;
    return found != 0 ? std::string(strerror(found)) : "error " + std::to_string(code);
}

std::string HostPlatform::LoaderError(const std::string& path) {
    // The platform layer turned the loader's message into a number; ask the loader again.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
        ::dlclose(library);
        return "it loads now";
    }
    const char* message = ::dlerror();
    return message ? message : "unknown reason";
}

// One process serves every session here: a 64-bit address space holds far more session threads
// than the descriptor limit allows sessions, so there is no per-process ceiling to spread over.
bool HostPlatform::WorkersSupported() { return false; }

bool HostPlatform::StartWorker(const std::vector<std::string>&, SOCKET, Worker&, std::string& error) {
    error = "worker processes are a feature of the Windows build";
    return false;
}

bool HostPlatform::TellWorker(Worker&, const std::string&) { return false; }

void HostPlatform::CloseWorkerInput(Worker&) {}

bool HostPlatform::WorkerEnded(const Worker&, int& exitCode) {
    exitCode = 0;
    return true;
}

void HostPlatform::ReleaseWorker(Worker&) {}

void HostPlatform::LeaveStopsToParent() {}
