#include "BufferedSession.h"

#include "DebugLog.h"
#include "EndpointAddress.h"
#include "KxpxSingleLock.h"
#include "ProtocolHandler.h"

CBufferedSession::CBufferedSession() : m_pHandler(nullptr) {
    m_sockets[0].SetWakeup(&m_wakeup);
    m_sockets[1].SetWakeup(&m_wakeup);
}

CBufferedSession::~CBufferedSession() {}

bool CBufferedSession::PrepareSession() { return true; }

bool CBufferedSession::Init(CProtocolHandler* pHandler, const ConnectionInfo* conn) {
    m_pHandler = pHandler;
    m_nHandlerId = pHandler->GetHandlerId();
    return InitConnection(pHandler->GetHostTable(), conn);
}

KxResult CBufferedSession::Create(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength) {
    KxSocketResult attached = KX_SOCKET_OK;
    if (!StartUnlessClosed({clientSocket}, [&] { attached = m_sockets[0].Attach(clientSocket, kReceiveCapacity); }))
        return KX_ERR_CONNECTION;
    if (attached != KX_SOCKET_OK)
        return KX_ERR_CONNECTION;

    SOCKET s = m_sockets[1].CreateSocket(serverAddress);
    if (s == INVALID_SOCKET) {
        KXLOG(Error, "CreateSocket failed (err=%d)", m_sockets[1].GetErrorCode());
        return KX_ERR_CONNECTION;
    }
    if (m_pHostTable && m_pHostTable->registerSocket)
        m_pHostTable->registerSocket(s, m_connInfo.hostTag);
    if (m_sockets[1].Connect(s, serverAddress, serverAddressLength, kReceiveCapacity) == 0)
        return Run();
    KXLOG(Error, "Failed to connect to %s", FormatEndpoint(serverAddress).c_str());
    return KX_ERR_CONNECTION;
}

KxResult CBufferedSession::Create(SOCKET clientSocket, SOCKET serverSocket) {
    KxSocketResult attached = KX_SOCKET_OK;
    if (!StartUnlessClosed({serverSocket, clientSocket}, [&] {
            attached = m_sockets[1].Attach(serverSocket, kReceiveCapacity);
            if (attached == KX_SOCKET_OK)
                attached = m_sockets[0].Attach(clientSocket, kReceiveCapacity);
        }))
        return KX_ERR_CONNECTION;
    if (attached != KX_SOCKET_OK)
        return KX_ERR_CONNECTION;
    return Run();
}

KxResult CBufferedSession::Run() {
    KXLOG(Info, "Session created (%s->%s => %s->%s)", m_sockets[0].GetPeerAddressText().c_str(),
          m_sockets[0].GetLocalAddressText().c_str(), m_sockets[1].GetLocalAddressText().c_str(),
          m_sockets[1].GetPeerAddressText().c_str());
    KxResult result = KX_OK;
    if (!m_sockets[0].IsClosed()) {
        for (;;) {
            if (m_sockets[1].IsClosed())
                break;
            result = WaitAndDispatch();
            if (result != 0 || m_sockets[0].IsClosed())
                break;
        }
    }
    CloseSession();
    KXLOG(Info, "Session finished");
    return result;
}

unsigned long CBufferedSession::GetReadableSize(SOCKET s) {
    u_long readable = 0;
    if (ioctlsocket(s, FIONREAD, &readable) != 0) {
        KXLOG(Error, "::ioctlsocket() failed (err=%d)", WSAGetLastError());
        return 0;
    }
    return readable;
}

KxResult CBufferedSession::WaitAndDispatch() {
    // The handles stay in use for the whole cycle: a close from another thread only shuts them
    // down and wakes us; they are released when this cycle lets go of them.
    SOCKET h0 = m_sockets[0].IsClosed() ? INVALID_SOCKET : m_sockets[0].BeginUse();
    SOCKET h1 = m_sockets[1].IsClosed() ? INVALID_SOCKET : m_sockets[1].BeginUse();
    struct Release {
        CBufferedSocket* sockets;
        SOCKET h0, h1;
        ~Release() {
            if (h0 != INVALID_SOCKET)
                sockets[0].EndUse();
            if (h1 != INVALID_SOCKET)
                sockets[1].EndUse();
        }
    } release{m_sockets, h0, h1};

    fd_set readSet;
    FD_ZERO(&readSet);
    if (h0 != INVALID_SOCKET)
        FD_SET(h0, &readSet);
    if (h1 != INVALID_SOCKET && h1 != h0)
        FD_SET(h1, &readSet);
    if (m_wakeup.Handle() != INVALID_SOCKET)
        FD_SET(m_wakeup.Handle(), &readSet);
    if (readSet.fd_count == 0)
        return KX_OK; // both closed while we looked: the loop sees it

    int r = ::select(0, &readSet, nullptr, nullptr, nullptr);
    if (r < 0) {
        KXLOG(Error, "select() failed (err=%d)", WSAGetLastError());
        return KX_ERR_CONNECTION;
    }
    if (r == 0) {
        KXLOG(Error, "select() timeout");
        return KX_OK;
    }
    if (m_sockets[0].IsClosed() || m_sockets[1].IsClosed())
        return KX_OK;
    // Woken with both sockets open: a signal that ended no wait of ours. Cleared, or every later
    // select would return at once.
    if (m_wakeup.Handle() != INVALID_SOCKET && FD_ISSET(m_wakeup.Handle(), &readSet))
        m_wakeup.Reset();

    if (h0 != INVALID_SOCKET && FD_ISSET(h0, &readSet)) {
        unsigned long size = GetReadableSize(h0);
        if (size != 0) {
            KXLOG(Info, "Data arrived (size=%lu, dir=ORIGINAL)", size);
            Announce(DIR_ORIGINAL, size);
            (void)OnReceive(DIR_ORIGINAL); // the socket states tell the loop what happened
            Announce(DIR_ORIGINAL, 0);
        } else {
            KXLOG(Info, "Closed by the connection initiator");
            OnPeerClosed(DIR_ORIGINAL);
        }
    }
    if (!m_sockets[0].IsClosed() && h1 != INVALID_SOCKET && FD_ISSET(h1, &readSet)) {
        unsigned long size = GetReadableSize(h1);
        if (size != 0) {
            KXLOG(Info, "Data arrived (size=%lu, dir=REPLY)", size);
            Announce(DIR_REPLY, size);
            (void)OnReceive(DIR_REPLY);
            Announce(DIR_REPLY, 0);
        } else {
            KXLOG(Info, "Closed by the connection responder");
            OnPeerClosed(DIR_REPLY);
        }
    }
    return KX_OK;
}

void CBufferedSession::OnPeerClosed(int direction) { (void)m_sockets[direction].Close(); }

void CBufferedSession::Announce(int direction, unsigned long size) {
    m_nAnnounced[direction] = size;
    m_nArrivalTaken[direction] = 0;
}

KxSocketResult CBufferedSession::ReceiveArrival(int direction) {
    CBufferedSocket& source = m_sockets[direction];
    const uint32_t before = source.GetDataSize();
    KxSocketResult r = source.ReceiveBuffer();
    if (r == 0) {
        const unsigned long got = source.GetDataSize() - before;
        m_nAnnounced[direction] -= got < m_nAnnounced[direction] ? got : m_nAnnounced[direction];
        m_nArrivalTaken[direction] += got;
    }
    return r;
}

bool CBufferedSession::MoreToReceive(int direction) {
    return m_nAnnounced[direction] != 0 && m_nArrivalTaken[direction] < kArrivalShare &&
           !m_sockets[direction].IsClosed();
}

bool CBufferedSession::MoreAnnounced(int direction) {
    const CBufferedSocket& source = m_sockets[direction];
    return MoreToReceive(direction) && source.GetDataSize() < source.GetReceiveBufferSize();
}

KxResult CBufferedSession::OnReceive(int direction) {
    CBufferedSocket& source = m_sockets[direction];
    CBufferedSocket& destination = m_sockets[1 - direction];
    KxResult result = KX_OK;
    do {
        if (source.GetDataSize() == 0) {
            KxSocketResult r = ReceiveArrival(direction);
            if (r != KX_SOCKET_OK && r != KX_SOCKET_CLOSED) {
                result = KX_ERR_RELAY_FAILED;
                break;
            }
        }
        destination.SetMoreToCome(MoreToReceive(direction));
        KXLOG(Info, "Skipping %lu byte(s) data", static_cast<unsigned long>(source.GetDataSize()));
        if (source.ForwardTo(destination, source.GetDataSize()) != KX_SOCKET_OK ||
            destination.Flush() != KX_SOCKET_OK) {
            result = KX_ERR_RELAY_FAILED;
            break;
        }
    } while (MoreAnnounced(direction));
    destination.Push();
    if (result != 0)
        return result;
    if (source.IsClosed()) {
        KXLOG(Info, "Closed");
        (void)destination.Close();
    }
    return KX_OK;
}

void CBufferedSession::CloseSession() {
    KxpxSingleLock lock(m_closeLock);
    if (!MarkClosed()) {
        KXLOG(Info, "Session closed");
        return;
    }
    KXLOG(Info, "Closing session");
    (void)m_sockets[0].Close();
    (void)m_sockets[1].Close();
    // Also wakes a thread that was about to connect or wait when the sockets had no handle yet.
    m_wakeup.Signal();
}

void CBufferedSession::CloseSessionWithReset(bool resetServerSide, bool resetClientSide) {
    KxpxSingleLock lock(m_closeLock);
    if (!MarkClosed()) {
        KXLOG(Info, "Session closed");
        return;
    }
    KXLOG(Info, "Closing session with reset");
    if (resetServerSide)
        (void)m_sockets[1].CloseWithReset();
    else
        (void)m_sockets[1].Close();
    if (resetClientSide)
        (void)m_sockets[0].CloseWithReset();
    else
        (void)m_sockets[0].Close();
    m_wakeup.Signal();
}
