// Windows Sockets on Linux: the calls keep their Windows shape (SOCKET handles, SOCKET_ERROR,
// WSAGetLastError numbers, an fd_set that is a count and an array) over the BSD socket API.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include "KxTypes.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// Windows Sockets error numbers, so that texts such as "Reset by peer" read the same on both builds.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))
#endif

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Nothing to start on Linux; kept so that hosts run the same start-up on both builds.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
// The Windows Sockets number of the calling thread's last socket failure (mapped from errno).
int WSAGetLastError();
void WSASetLastError(int error);
// Maps an errno value to its Windows Sockets number (unknown values pass through).
int KxErrnoToWsa(int err);

int closesocket(SOCKET s);
// FIONBIO (nonzero *arg: non-blocking) and FIONREAD (bytes readable into *arg).
int ioctlsocket(SOCKET s, long cmd, u_long* arg);

// A send flag: more bytes follow at once, so the stack may hold these back to fill a segment; the
// sender pushes what is held when it is done (setting TCP_NODELAY again pushes).
#define KX_MSG_MORE MSG_MORE

// send never raises SIGPIPE (MSG_NOSIGNAL); the host's signal dispositions stay untouched.
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
// Windows code passes sizeof results where an int is declared; these keep such calls unambiguous
// beside libc's own send and recv.
inline int send(SOCKET s, const char* buf, size_t len, int flags) { return send(s, buf, static_cast<int>(len), flags); }
inline int recv(SOCKET s, char* buf, size_t len, int flags) { return recv(s, buf, static_cast<int>(len), flags); }
// A connect interrupted by a signal completes as on Windows (it goes on in the background).
int connect(SOCKET s, const sockaddr* name, int namelen);
inline int connect(SOCKET s, const sockaddr* name, size_t namelen) {
    return connect(s, name, static_cast<int>(namelen));
}
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// accept(s, NULL, NULL) as Windows code writes it (both libc's and our form would fit).
inline SOCKET accept(SOCKET s, decltype(nullptr), decltype(nullptr)) {
    return accept(s, static_cast<sockaddr*>(nullptr), static_cast<int*>(nullptr));
}
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);

// The Windows shape of fd_set, without the descriptor-number limit of a bit set: select is built
// on poll, so any descriptor number works. Capacity as on Windows.
#define KX_FD_SETSIZE 64
struct KxFdSet {
    u_int fd_count;
    SOCKET fd_array[KX_FD_SETSIZE];
};
void KxFdSetAdd(SOCKET s, KxFdSet* set);
void KxFdSetRemove(SOCKET s, KxFdSet* set);
int KxFdIsSet(SOCKET s, const KxFdSet* set);

#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define fd_set KxFdSet
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) KxFdSetAdd((s), (set))
#define FD_CLR(s, set) KxFdSetRemove((s), (set))
#define FD_ISSET(s, set) KxFdIsSet((s), (set))

// nfds is ignored as on Windows. Readable also covers hang-up and error (a read then reports it),
// writable covers error (a failed connect shows in exceptfds on Windows: both are reported).
int select(int nfds, KxFdSet* readfds, KxFdSet* writefds, KxFdSet* exceptfds, const timeval* timeout);
