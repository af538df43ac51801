#include "KxWakeup.h"

// Windows select waits on sockets only: a UDP socket connected to itself becomes readable when it
// sends itself a datagram, which nobody ever reads.
KxWakeup::KxWakeup() : m_handle(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    if (m_handle == INVALID_SOCKET)
        return;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    u_long nonBlocking = 1;
    if (::bind(m_handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(m_handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::ioctlsocket(m_handle, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(m_handle);
        m_handle = INVALID_SOCKET;
    }
}

KxWakeup::~KxWakeup() {
    if (m_handle != INVALID_SOCKET)
        ::closesocket(m_handle);
}

void KxWakeup::Signal() {
    if (m_handle == INVALID_SOCKET)
        return;
    char one = 1;
    ::send(m_handle, &one, 1, 0);
}

void KxWakeup::Reset() {
    if (m_handle == INVALID_SOCKET)
        return;
    char datagrams[16];
    // Non-blocking: every datagram sent so far is read, then the call fails with WSAEWOULDBLOCK.
    while (::recv(m_handle, datagrams, sizeof datagrams, 0) > 0) {
    }
}
