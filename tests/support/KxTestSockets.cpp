#include "KxTestSockets.h"

#include <chrono>
#include <cstdint>
#include <cstring>

namespace {
struct SocketsStartup {
    SocketsStartup() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} g_startup;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace KxTest {

bool Readable(SOCKET s, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

Listener::Listener(bool ipv6, int backlog) : m_socket(INVALID_SOCKET), m_address(), m_length(0) {
    SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return;
    if (ipv6) {
        m_address.sin6_family = AF_INET6;
        m_address.sin6_addr = in6addr_loopback;
        m_length = sizeof(sockaddr_in6);
    } else {
        sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&m_address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_length = sizeof(sockaddr_in);
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&m_address), m_length) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&m_address), &m_length) != 0) {
        closesocket(s);
        return;
    }
    m_socket = s;
}

Listener::~Listener() { Close(); }

void Listener::Close() { CloseSocket(m_socket); }

SOCKET Listener::Release() {
    SOCKET s = m_socket;
    m_socket = INVALID_SOCKET;
    return s;
}

SOCKET Listener::Accept() { return ::accept(m_socket, nullptr, nullptr); }

SOCKET Listener::AcceptWithin(int timeoutMs) { return Readable(m_socket, timeoutMs) ? Accept() : INVALID_SOCKET; }

unsigned short Listener::Port() const { return ntohs(reinterpret_cast<const sockaddr_in*>(&m_address)->sin_port); }

SOCKET Connect(const sockaddr* address, int length) {
    unsigned short family = 0;
    memcpy(&family, address, sizeof family);
    SOCKET s = ::socket(family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return s;
    if (::connect(s, address, length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool MakePair(SOCKET& a, SOCKET& b, bool ipv6) {
    a = b = INVALID_SOCKET;
    Listener listener(ipv6);
    if (!listener.Ok())
        return false;
    a = Connect(listener.Address(), listener.AddressLength());
    if (a == INVALID_SOCKET)
        return false;
    b = listener.Accept();
    return b != INVALID_SOCKET;
}

bool SendAll(SOCKET s, const std::string& data) {
    // At most 1 MiB a call: one send of many megabytes is not something every stack takes whole.
    const size_t kChunk = size_t(1) << 20;
    size_t sent = 0;
    while (sent < data.size()) {
        const size_t chunk = data.size() - sent < kChunk ? data.size() - sent : kChunk;
        int n = ::send(s, data.data() + sent, static_cast<int>(chunk), 0);
        if (n == SOCKET_ERROR)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string ReceiveBytes(SOCKET s, size_t n, int timeoutMs) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        if (!Readable(s, timeoutMs))
            break;
        size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
        int r = ::recv(s, buffer, static_cast<int>(want), 0);
        if (r <= 0)
            break;
        out.append(buffer, static_cast<size_t>(r));
    }
    return out;
}

std::string ReceiveAny(SOCKET s, int timeoutMs) {
    std::string out;
    char buffer[4096];
    while (Readable(s, timeoutMs)) {
        int got = ::recv(s, buffer, static_cast<int>(sizeof buffer), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

bool WaitReadable(SOCKET s, size_t n, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        u_long readable = 0;
        if (ioctlsocket(s, FIONREAD, &readable) != 0)
            return false;
        if (readable >= n)
            return true;
        if (NowMs() > deadline)
            return false;
        Sleep(2);
    }
}

bool WaitPeerClosed(SOCKET s, int timeoutMs) {
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Readable(s, 100))
            continue;
        int r = ::recv(s, buffer, static_cast<int>(sizeof buffer), 0);
        if (r <= 0)
            return true;
    }
    return false;
}

void CloseSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
}

void ResetSocket(SOCKET& s) {
    if (s == INVALID_SOCKET)
        return;
    linger option = {};
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    CloseSocket(s);
}

sockaddr_in RefusedAddress() {
    Listener listener;
    sockaddr_in address;
    memcpy(&address, listener.Address(), sizeof address);
    return address; // the listener closes here: nobody answers on that port any more
}

bool Ipv6Available() {
    Listener listener(true);
    return listener.Ok();
}

bool AbortiveCloseResets() {
    SOCKET a, b;
    if (!MakePair(a, b))
        return false;
    ResetSocket(a);
    Sleep(50);
    char c;
    bool reset = ::recv(b, &c, 1, 0) == SOCKET_ERROR && WSAGetLastError() == 10054;
    CloseSocket(b);
    return reset;
}

} // namespace KxTest
