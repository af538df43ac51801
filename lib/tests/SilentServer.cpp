#include "SilentServer.h"

#include <cstring>

namespace {

// A non-blocking connect: true when it completed within timeoutMs.
bool ConnectsWithin(SOCKET s, const sockaddr_in& address, int timeoutMs) {
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    fd_set writeSet;
    FD_ZERO(&writeSet);
    FD_SET(s, &writeSet);
    timeval timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, nullptr, &writeSet, nullptr, &timeout) > 0;
}

} // namespace

SilentServer::SilentServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener == INVALID_SOCKET)
        return;
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof m_address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_address), &length) != 0 || ::listen(m_listener, 0) != 0)
        return;
    // Fill the accept queue until a handshake goes unanswered; that attempt stays pending.
    for (int i = 0; i < 64; ++i) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET)
            return;
        m_fillers.push_back(s);
        if (!ConnectsWithin(s, m_address, 300)) {
            m_bReady = true;
            return;
        }
    }
}

SilentServer::~SilentServer() {
    for (SOCKET s : m_fillers)
        closesocket(s);
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
}
