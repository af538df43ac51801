#include "KxSocket.h"

#include <fcntl.h>

#include <cstring>

namespace {

struct ErrnoMap {
    int err;
    int wsa;
};

const ErrnoMap kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

int Fail(int err) {
    errno = err;
    return SOCKET_ERROR;
}

} // namespace

int KxErrnoToWsa(int err) {
    for (const ErrnoMap& m : kErrnoMap) {
        if (m.err == err)
            return m.wsa;
    }
    return err;
}

int WSAStartup(WORD version, WSADATA* data) {
    if (data) {
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
        data->szDescription[0] = '\0';
        data->szSystemStatus[0] = '\0';
    }
    return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno == 0 ? 0 : KxErrnoToWsa(errno); }

void WSASetLastError(int error) {
    for (const ErrnoMap& m : kErrnoMap) {
        if (m.wsa == error) {
            errno = m.err;
            return;
        }
    }
    errno = error;
}

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, long cmd, u_long* arg) {
    if (!arg)
        return Fail(EFAULT);
    if (cmd == static_cast<long>(FIONBIO)) {
        int flags = ::fcntl(s, F_GETFL);
        if (flags < 0)
            return SOCKET_ERROR;
        flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0)
            return SOCKET_ERROR;
        *arg = static_cast<u_long>(n);
        return 0;
    }
    return Fail(EINVAL);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (len < 0)
        return Fail(EINVAL);
    // Windows has no signals: a call interrupted by one of the host's handlers simply goes on.
    ssize_t n;
    do {
        n = ::send(s, static_cast<const void*>(buf), static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (len < 0)
        return Fail(EINVAL);
    ssize_t n;
    do {
        n = ::recv(s, static_cast<void*>(buf), static_cast<size_t>(len), flags);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (::connect(s, name, static_cast<socklen_t>(namelen)) == 0)
        return 0;
    if (errno != EINTR)
        return SOCKET_ERROR;
    int flags = ::fcntl(s, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        return Fail(EINPROGRESS);
    pollfd p = {s, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return SOCKET_ERROR;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return SOCKET_ERROR;
    return err == 0 ? 0 : Fail(err);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
    int fd;
    do {
        fd = ::accept4(s, addr, addrlen ? &len : nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && addrlen)
        *addrlen = static_cast<int>(len);
    return fd < 0 ? INVALID_SOCKET : fd;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (!namelen)
        return Fail(EFAULT);
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getpeername(s, name, &len) != 0)
        return SOCKET_ERROR;
    *namelen = static_cast<int>(len);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (!namelen)
        return Fail(EFAULT);
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getsockname(s, name, &len) != 0)
        return SOCKET_ERROR;
    *namelen = static_cast<int>(len);
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (!optlen)
        return Fail(EFAULT);
    socklen_t len = static_cast<socklen_t>(*optlen);
    if (::getsockopt(s, level, optname, static_cast<void*>(optval), &len) != 0)
        return SOCKET_ERROR;
    *optlen = static_cast<int>(len);
    // Windows reports SO_ERROR as a Windows Sockets number.
    if (level == SOL_SOCKET && optname == SO_ERROR && len >= sizeof(int)) {
        int err = 0;
        memcpy(&err, optval, sizeof err);
        err = KxErrnoToWsa(err);
        memcpy(optval, &err, sizeof err);
    }
    return 0;
}

void KxFdSetAdd(SOCKET s, KxFdSet* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s)
            return;
    }
    if (set->fd_count < KX_FD_SETSIZE)
        set->fd_array[set->fd_count++] = s;
}

void KxFdSetRemove(SOCKET s, KxFdSet* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            set->fd_array[i] = set->fd_array[--set->fd_count];
            return;
        }
    }
}

int KxFdIsSet(SOCKET s, const KxFdSet* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s)
            return 1;
    }
    return 0;
}

int select(int, KxFdSet* readfds, KxFdSet* writefds, KxFdSet* exceptfds, const timeval* timeout) {
    // Every set entry gets a poll entry of its own, in set order: poll takes a descriptor more
    // than once, so nothing is merged or looked up, the results map back by position, and the
    // array fits on the stack (no allocation on the relay's path).
    KxFdSet* const sets[3] = {readfds, writefds, exceptfds};
    static const short kAsked[3] = {POLLIN, POLLOUT, POLLPRI};
    // Readable also covers hang-up and error (the read then reports it); writable covers error
    // and hang-up (the send then fails); except covers error, as a failed connect is reported there.
    static const short kReported[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR | POLLHUP, POLLPRI | POLLERR};
    pollfd fds[3 * KX_FD_SETSIZE];
    nfds_t used = 0;
    for (int k = 0; k < 3; ++k) {
        const KxFdSet* set = sets[k];
        if (!set)
            continue;
        if (set->fd_count > KX_FD_SETSIZE)
            return Fail(EINVAL);
        for (u_int i = 0; i < set->fd_count; ++i)
            fds[used++] = pollfd{set->fd_array[i], kAsked[k], 0};
    }
    if (used == 0)
        return Fail(EINVAL); // as Windows: select needs at least one socket

    int ms = -1;
    if (timeout) {
        long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        ms = total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
    }
    int r;
    do {
        r = ::poll(fds, used, ms);
    } while (r < 0 && errno == EINTR); // a time-out restarts whole: at worst a wait runs longer
    if (r < 0)
        return SOCKET_ERROR;

    if (r > 0) {
        for (nfds_t j = 0; j < used; ++j) {
            if (fds[j].revents & POLLNVAL)
                return Fail(ENOTSOCK);
        }
    }
    // Compacting in place is safe: an entry is written at or before the one being read.
    int count = 0;
    const pollfd* p = fds;
    for (int k = 0; k < 3; ++k) {
        KxFdSet* set = sets[k];
        if (!set)
            continue;
        u_int out = 0;
        for (u_int i = 0; i < set->fd_count; ++i, ++p) {
            if (p->revents & kReported[k])
                set->fd_array[out++] = set->fd_array[i];
        }
        set->fd_count = out;
        count += static_cast<int>(out);
    }
    return count;
}
