#include "ProxySockets.h"

#include <cstring>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "ResultCodes.h"

namespace {

// WaitAndDispatch: a socket was closed, by its peer or by a close from another thread; Run ends.
const int kDispatchClosed = -1;

} // namespace

CProxySockets::CProxySockets(SOCKET local)
    : m_sockets{local, INVALID_SOCKET}, m_pListener(nullptr), m_bRunning(false),
      m_runThreadId(0), m_pending{INVALID_SOCKET, INVALID_SOCKET} {}

CProxySockets::CProxySockets(SOCKET local, SOCKET remote)
    : m_sockets{local, remote}, m_pListener(nullptr), m_bRunning(false),
      m_runThreadId(0), m_pending{INVALID_SOCKET, INVALID_SOCKET} {}

CProxySockets::~CProxySockets() { ReleasePending(); }

SOCKET CProxySockets::GetSocket(int index) {
    KxpxSingleLock lock(m_handleLock);
    return m_sockets[index];
}

SOCKET CProxySockets::CreateSocket(const sockaddr* address) {
    unsigned short family = 0;
    memcpy(&family, address, sizeof family);
    SOCKET s = ::socket(family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        KXLOG(Error, "[CProxySockets] socket error (%d)", WSAGetLastError());
    } else {
        KXLOG(Info, "[CProxySockets] socket success (%08x)", static_cast<unsigned>(s));
    }
    return s;
}

KxResult CProxySockets::Connect(SOCKET s, const sockaddr* address, int length) {
    // The connecting thread counts as the loop's user of s: a close from another thread meanwhile
    // (a disconnect-all while the server does not answer) shuts s down and wakes the wait below,
    // and s is released only once this call no longer uses it.
    {
        KxpxSingleLock lock(m_handleLock);
        m_sockets[REMOTE] = s;
        m_bRunning = true;
        m_runThreadId = GetCurrentThreadId();
    }
    KxResult result = ConnectInUse(s, address, length);
    {
        KxpxSingleLock lock(m_handleLock);
        m_bRunning = false;
    }
    ReleasePending();
    return result;
}

KxResult CProxySockets::ConnectInUse(SOCKET s, const sockaddr* address, int length) {
    // Connect without blocking and wait for the outcome beside the wake-up handle; the socket is
    // blocking again afterwards, as the relay expects.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        KXLOG(Error, "[CProxySockets] ioctlsocket error (%d)", WSAGetLastError());
        return KX_ERR_CONNECTION;
    }
    int error = 0;
    if (::connect(s, address, length) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
            error = WaitForConnect(s);
    }
    if (error == 0 && GetSocket(REMOTE) != s)
        error = WSAEINTR; // closed while it connected
    if (error != 0) {
        KXLOG(Error, "[CProxySockets] connect error (%d)", error);
        return KX_ERR_CONNECTION;
    }
    u_long blocking = 0;
    if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
        KXLOG(Error, "[CProxySockets] ioctlsocket error (%d)", WSAGetLastError());
        return KX_ERR_CONNECTION;
    }
    KXLOG(Info, "[CProxySockets] ioctlsocket success");
    KXLOG(Info, "[CProxySockets] connect success");
    return KX_OK;
}

int CProxySockets::WaitForConnect(SOCKET s) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (m_wakeup.Handle() != INVALID_SOCKET)
        FD_SET(m_wakeup.Handle(), &readSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet); // a failed connect shows here on Windows
    if (::select(0, &readSet, &writeSet, &exceptSet, nullptr) <= 0)
        return WSAGetLastError();
    // Woken by a close (of either side) before the server answered.
    if (GetSocket(REMOTE) != s || !(FD_ISSET(s, &writeSet) || FD_ISSET(s, &exceptSet)))
        return WSAEINTR;
    int soError = 0;
    int soLength = sizeof soError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength) != 0)
        return WSAGetLastError();
    return soError;
}

void CProxySockets::Close(int index) {
    KxpxSingleLock lock(m_handleLock);
    SOCKET s = m_sockets[index];
    if (s == INVALID_SOCKET)
        return;
    m_sockets[index] = INVALID_SOCKET;
    shutdown(s, SD_BOTH);
    if (m_bRunning && GetCurrentThreadId() != m_runThreadId) {
        // The loop's thread may be inside a call on s: wake it, release s once Run returns.
        m_pending[index] = s;
        m_wakeup.Signal();
        return;
    }
    closesocket(s);
}

void CProxySockets::CloseAll() {
    Close(REMOTE);
    Close(LOCAL);
}

void CProxySockets::ReleasePending() {
    KxpxSingleLock lock(m_handleLock);
    for (SOCKET& s : m_pending) {
        if (s != INVALID_SOCKET) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
}

int CProxySockets::Send(int index, const char* data, int length) {
    SOCKET s = GetSocket(index);
    int sent = 0;
    while (sent < length) {
        int n = ::send(s, data + sent, length - sent, 0);
        if (n == SOCKET_ERROR)
            return SOCKET_ERROR; // as ::send reports it
        sent += n;
    }
    return length;
}

bool CProxySockets::IsPeerClosed(int index) {
    u_long readable = 0;
    if (ioctlsocket(GetSocket(index), FIONREAD, &readable) != 0)
        return true;
    return readable == 0;
}

int CProxySockets::Receive(int index, char* buffer, int size) {
    if (IsPeerClosed(index))
        return 0;
    return ::recv(GetSocket(index), buffer, size, 0);
}

int CProxySockets::WaitAndDispatch() {
    fd_set readSet;
    FD_ZERO(&readSet);
    SOCKET local = GetSocket(LOCAL);
    SOCKET remote = GetSocket(REMOTE);

    int result;
    {
        KxpxSingleLock lock(m_lock);
        if (local != INVALID_SOCKET)
            FD_SET(local, &readSet);
        if (remote != INVALID_SOCKET && remote != local)
            FD_SET(remote, &readSet);
        if (m_wakeup.Handle() != INVALID_SOCKET)
            FD_SET(m_wakeup.Handle(), &readSet);
        timeval timeout = {5, 0};
        result = ::select(0, &readSet, nullptr, nullptr, &timeout);
    }

    if (result == 0) {
        KXLOG(Info, "select timeout");
        return 0;
    }
    if (result < 0) {
        KXLOG(Info, "select error (%d)", WSAGetLastError());
        return result;
    }
    // A close from another thread: the handles read above may no longer be ours to use.
    if (GetSocket(LOCAL) == INVALID_SOCKET || (remote != INVALID_SOCKET && GetSocket(REMOTE) == INVALID_SOCKET)) {
        KXLOG(Info, "Local socket is already closed (%d)", result);
        return kDispatchClosed;
    }
    if (remote != INVALID_SOCKET && FD_ISSET(remote, &readSet)) {
        if (IsPeerClosed(REMOTE)) {
            KXLOG(Info, "Remote socket is already closed (%d)", result);
            return kDispatchClosed;
        }
        if (m_pListener)
            m_pListener->OnRemoteReceive();
    }
    if (local != INVALID_SOCKET && FD_ISSET(local, &readSet)) {
        if (IsPeerClosed(LOCAL)) {
            KXLOG(Info, "Local socket is already closed (%d)", result);
            return kDispatchClosed;
        }
        if (m_pListener)
            m_pListener->OnLocalReceive();
    }
    return result;
}

KxResult CProxySockets::Run() {
    {
        KxpxSingleLock lock(m_handleLock);
        m_bRunning = true;
        m_runThreadId = GetCurrentThreadId();
    }
    while (WaitAndDispatch() >= 0) {
    }
    {
        KxpxSingleLock lock(m_handleLock);
        m_bRunning = false;
    }
    ReleasePending();
    return KX_OK;
}
