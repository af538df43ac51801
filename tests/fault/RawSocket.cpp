#include "RawSocket.h"

#include "KxTestSockets.h"

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_socket = other.m_socket;
        other.m_socket = INVALID_SOCKET;
    }
    return *this;
}

RawSocket RawSocket::Listen() {
    // A deep backlog: the heavy cases connect many clients before anything accepts.
    KxTest::Listener listener(false, 1024);
    return listener.Ok() ? RawSocket(listener.Release()) : RawSocket();
}

RawSocket RawSocket::Connect(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return RawSocket(KxTest::Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

RawSocket RawSocket::Accept(int timeoutMs) const {
    if (!KxTest::Readable(m_socket, timeoutMs))
        return RawSocket();
    return RawSocket(::accept(m_socket, nullptr, nullptr));
}

uint16_t RawSocket::Port() const {
    sockaddr_in address = {};
    int length = sizeof address;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool RawSocket::SendAll(const std::string& bytes) const { return KxTest::SendAll(m_socket, bytes); }

std::string RawSocket::Receive(size_t n, int timeoutMs) const { return KxTest::ReceiveBytes(m_socket, n, timeoutMs); }

bool RawSocket::WaitClosed(int timeoutMs) const { return KxTest::WaitPeerClosed(m_socket, timeoutMs); }

void RawSocket::SetReceiveBuffer(int bytes) const {
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void RawSocket::Close() { KxTest::CloseSocket(m_socket); }

void RawSocket::Reset() { KxTest::ResetSocket(m_socket); }
