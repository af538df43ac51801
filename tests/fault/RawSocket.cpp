#include "RawSocket.h"

#include <chrono>
#include <vector>

namespace {

// 1 readable, 0 timeout, -1 error.
int WaitReadable(SOCKET s, int timeoutMs) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(s, &readSet);
    timeval timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = ::select(0, &readSet, nullptr, nullptr, &timeout);
    return r < 0 ? -1 : r;
}

} // namespace

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_socket = other.m_socket;
        other.m_socket = INVALID_SOCKET;
    }
    return *this;
}

RawSocket RawSocket::Listen() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 1024) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return RawSocket();
    }
    return RawSocket(s);
}

RawSocket RawSocket::Connect(uint16_t port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return RawSocket();
    }
    return RawSocket(s);
}

RawSocket RawSocket::Accept(int timeoutMs) const {
    if (WaitReadable(m_socket, timeoutMs) != 1) return RawSocket();
    SOCKET s = ::accept(m_socket, nullptr, nullptr);
    return RawSocket(s);
}

uint16_t RawSocket::Port() const {
    sockaddr_in address = {};
    int length = sizeof address;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool RawSocket::SendAll(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const size_t chunk = bytes.size() - sent < (1u << 20) ? bytes.size() - sent : (1u << 20);
        const int n = ::send(m_socket, bytes.data() + sent, static_cast<int>(chunk), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string RawSocket::Receive(size_t n, int timeoutMs) const {
    std::string out;
    std::vector<char> buffer(65536);
    while (out.size() < n) {
        if (WaitReadable(m_socket, timeoutMs) != 1) break;
        const size_t want = n - out.size() < buffer.size() ? n - out.size() : buffer.size();
        const int got = ::recv(m_socket, buffer.data(), static_cast<int>(want), 0);
        if (got <= 0) break;
        out.append(buffer.data(), static_cast<size_t>(got));
    }
    return out;
}

bool RawSocket::WaitClosed(int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int r = WaitReadable(m_socket, static_cast<int>(left.count()));
        if (r < 0) return true;
        if (r == 0) return false;
        if (::recv(m_socket, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

void RawSocket::SetReceiveBuffer(int bytes) const {
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void RawSocket::Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void RawSocket::Reset() {
    if (m_socket == INVALID_SOCKET) return;
    linger option = {1, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    Close();
}
