#include "HostPlatform.h"

#include <fcntl.h>
#include <linux/netfilter_ipv4.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#ifndef IP6T_SO_ORIGINAL_DST
#define IP6T_SO_ORIGINAL_DST 80 // linux/netfilter_ipv6/ip6_tables.h, whose header does not build as C++
#endif

namespace {

// The self-pipe: a handler writes the signal number, the watcher thread turns it into an event.
int g_pipe[2] = {-1, -1};
std::thread g_watcher;
constexpr unsigned char kStopWatcher = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGHUP};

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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kStopWatcher) return;
        switch (byte) {
        case SIGINT:
        case SIGTERM: queue->Post(HostEvent::Quit); break;
        case SIGUSR1: queue->Post(HostEvent::Disconnect); break;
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
    for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A full pipe must never block a handler; a lost duplicate notice does no harm.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    g_watcher = std::thread(Watch, queue);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals) sigaction(signo, &action, nullptr);
    // A client that goes away must not kill the host through a write to its socket.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void HostPlatform::RemoveHandlers() {
    if (g_pipe[0] < 0) return;
    for (int signo : kSignals) signal(signo, SIG_DFL);
    unsigned char stop = kStopWatcher;
    // The pipe is empty or nearly so here; a blocking write is safe and must not be lost.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) & ~O_NONBLOCK);
    ssize_t ignored = ::write(g_pipe[1], &stop, 1);
    (void)ignored;
    if (g_watcher.joinable()) g_watcher.join();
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
    memset(&address, 0, sizeof address);
    socklen_t n = sizeof address;
    int rc = local.ss_family == AF_INET6
                 ? ::getsockopt(s, SOL_IPV6, IP6T_SO_ORIGINAL_DST, &address, &n)
                 : ::getsockopt(s, SOL_IP, SO_ORIGINAL_DST, &address, &n);
    if (rc != 0) {
        error = std::string("no original destination: ") + strerror(errno);
        return false;
    }
    // Without a redirection the answer is the listening address itself: relaying there would
    // connect the host to itself over and over.
    if (n == localLength && memcmp(&address, &local, n) == 0) {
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
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}
