#include "PeerSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ymsgpeer {

namespace {

#ifdef _WIN32
constexpr int kSendFlags = 0;
void CloseHandle_(PeerSocket::Handle h) { closesocket(h); }
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseHandle_(PeerSocket::Handle h) { ::close(h); }
#endif

std::string ErrorText(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(PeerSocket::LastError());
}

std::string AddressText(const sockaddr* sa) {
    char host[NI_MAXHOST] = {0};
    char serv[NI_MAXSERV] = {0};
    socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return JoinHostPort(host, static_cast<uint16_t>(std::atoi(serv)));
}

} // namespace

PeerSocket::~PeerSocket() { Close(); }

PeerSocket::PeerSocket(PeerSocket&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kInvalid; }

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = kInvalid;
    }
    return *this;
}

bool PeerSocket::Startup() {
#ifdef _WIN32
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
#else
    return true;
#endif
}

int PeerSocket::LastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

PeerSocket PeerSocket::Listen(const std::string& address, uint16_t port, uint16_t* boundPort, std::string* error) {
    std::string scratch;
    std::string& err = error ? *error : scratch;
    if (!Startup()) {
        err = "socket library startup failed";
        return PeerSocket();
    }
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        err = "not a numeric address: " + address;
        return PeerSocket();
    }
    PeerSocket s(::socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.Valid()) {
        err = ErrorText("socket");
        return PeerSocket();
    }
#ifndef _WIN32
    // A restarted peer must not wait for TIME_WAIT; on Windows the same option would allow
    // stealing a port that is in use, so it stays off there.
    int one = 1;
    setsockopt(s.m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (ss.ss_family == AF_INET6) {
        int on = 1;
        setsockopt(s.m_handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (::bind(s.m_handle, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        err = ErrorText("bind");
        return PeerSocket();
    }
    if (::listen(s.m_handle, 64) != 0) {
        err = ErrorText("listen");
        return PeerSocket();
    }
    sockaddr_storage bound;
    socklen_t blen = sizeof bound;
    if (getsockname(s.m_handle, reinterpret_cast<sockaddr*>(&bound), &blen) != 0) {
        err = ErrorText("getsockname");
        return PeerSocket();
    }
    if (boundPort) {
        *boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    return s;
}

PeerSocket PeerSocket::Connect(const std::string& host, uint16_t port, std::string* error) {
    std::string scratch;
    std::string& err = error ? *error : scratch;
    if (!Startup()) {
        err = "socket library startup failed";
        return PeerSocket();
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        err = "cannot resolve " + host + " (error " + std::to_string(rc) + ")";
        return PeerSocket();
    }
    PeerSocket result;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        PeerSocket s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (!s.Valid()) {
            err = ErrorText("socket");
            continue;
        }
        if (::connect(s.m_handle, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)) != 0) {
            err = ErrorText("connect");
            continue;
        }
        s.SetNoDelay();
        result = std::move(s);
        break;
    }
    freeaddrinfo(list);
    return result;
}

PeerSocket PeerSocket::Accept(int timeoutMs, std::string* peer) {
    if (WaitReadable(timeoutMs) != 1)
        return PeerSocket();
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    PeerSocket s(::accept(m_handle, reinterpret_cast<sockaddr*>(&ss), &len));
    if (!s.Valid())
        return PeerSocket();
    s.SetNoDelay();
    if (peer)
        *peer = AddressText(reinterpret_cast<sockaddr*>(&ss));
    return s;
}

int PeerSocket::WaitReadable(int timeoutMs) const {
    if (!Valid())
        return -1;
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_handle, &set);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int rc = ::select(0, &set, nullptr, nullptr, &tv);
#else
    pollfd p;
    p.fd = m_handle;
    p.events = POLLIN;
    p.revents = 0;
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR)
        return 0;
#endif
    if (rc < 0)
        return -1;
    return rc > 0 ? 1 : 0;
}

bool PeerSocket::SendAll(const void* data, size_t size) const {
    if (!Valid())
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int chunk = size > 65536 ? 65536 : static_cast<int>(size);
        int n = static_cast<int>(::send(m_handle, p, chunk, kSendFlags));
        if (n < 0) {
#ifndef _WIN32
            if (errno == EINTR)
                continue;
#endif
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

long PeerSocket::Recv(void* buffer, size_t size) const {
    if (!Valid())
        return -1;
    int want = size > 65536 ? 65536 : static_cast<int>(size);
    for (;;) {
        long n = static_cast<long>(::recv(m_handle, static_cast<char*>(buffer), want, 0));
#ifndef _WIN32
        if (n < 0 && errno == EINTR)
            continue;
#endif
        return n < 0 ? -1 : n;
    }
}

void PeerSocket::ShutdownSend() const {
    if (!Valid())
        return;
#ifdef _WIN32
    ::shutdown(m_handle, SD_SEND);
#else
    ::shutdown(m_handle, SHUT_WR);
#endif
}

void PeerSocket::ShutdownBoth() const {
    if (!Valid())
        return;
#ifdef _WIN32
    ::shutdown(m_handle, SD_BOTH);
#else
    ::shutdown(m_handle, SHUT_RDWR);
#endif
}

void PeerSocket::SetNoDelay() const {
    if (!Valid())
        return;
    // Chunked sends in the tests rely on small writes leaving the host promptly.
    int on = 1;
    setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void PeerSocket::Close() {
    if (m_handle != kInvalid) {
        CloseHandle_(m_handle);
        m_handle = kInvalid;
    }
}

bool PeerSocket::Valid() const { return m_handle != kInvalid; }

bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos)
            return false; // bare IPv6 needs brackets
    }
    if (h.empty() || p.empty() || p.size() > 5)
        return false;
    unsigned long value = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535)
        return false;
    *host = h;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::string JoinHostPort(const std::string& host, uint16_t port) {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

} // namespace ymsgpeer
