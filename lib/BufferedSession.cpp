#include "BufferedSession.h"

#include "DebugLog.h"
#include "EndpointAddress.h"
#include "KxpxSingleLock.h"
#include "ProtocolHandler.h"

CBufferedSession::CBufferedSession() : m_pHandler(nullptr) {
    GetSocket(KxSide::Client).SetWakeup(&m_wakeup);
    GetSocket(KxSide::Server).SetWakeup(&m_wakeup);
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
    if (!StartUnlessClosed({clientSocket},
                           [&] { attached = GetSocket(KxSide::Client).Attach(clientSocket, kReceiveCapacity); }))
        return KX_ERR_CONNECTION;
    if (attached != KX_SOCKET_OK)
        return KX_ERR_CONNECTION;
    GetSocket(KxSide::Client).SetStackReceiveBuffer(kClientStackReceiveBuffer);

    SOCKET s = GetSocket(KxSide::Server).CreateSocket(serverAddress);
    if (s == INVALID_SOCKET) {
        KXLOG(Error, "CreateSocket failed (err=%d)", GetSocket(KxSide::Server).GetErrorCode());
        return KX_ERR_CONNECTION;
    }
    if (m_pHostTable && m_pHostTable->registerSocket)
        m_pHostTable->registerSocket(s, m_connInfo.hostTag);
    if (GetSocket(KxSide::Server).Connect(s, serverAddress, serverAddressLength, kReceiveCapacity) == 0)
        return Run();
    KXLOG(Error, "Failed to connect to %s", FormatEndpoint(serverAddress).c_str());
    return KX_ERR_CONNECTION;
}

KxResult CBufferedSession::Create(SOCKET clientSocket, SOCKET serverSocket) {
    KxSocketResult attached = KX_SOCKET_OK;
    if (!StartUnlessClosed({serverSocket, clientSocket}, [&] {
            attached = GetSocket(KxSide::Server).Attach(serverSocket, kReceiveCapacity);
            if (attached == KX_SOCKET_OK)
                attached = GetSocket(KxSide::Client).Attach(clientSocket, kReceiveCapacity);
        }))
        return KX_ERR_CONNECTION;
    if (attached != KX_SOCKET_OK)
        return KX_ERR_CONNECTION;
    GetSocket(KxSide::Client).SetStackReceiveBuffer(kClientStackReceiveBuffer);
    return Run();
}

KxResult CBufferedSession::Run() {
    KXLOG(Info, "Session created (%s->%s => %s->%s)", GetSocket(KxSide::Client).GetPeerAddressText().c_str(),
          GetSocket(KxSide::Client).GetLocalAddressText().c_str(),
          GetSocket(KxSide::Server).GetLocalAddressText().c_str(),
          GetSocket(KxSide::Server).GetPeerAddressText().c_str());
    KxResult result = KX_OK;
    if (!GetSocket(KxSide::Client).IsClosed()) {
        for (;;) {
            if (GetSocket(KxSide::Server).IsClosed())
                break;
            result = WaitAndDispatch();
            if (result != 0 || GetSocket(KxSide::Client).IsClosed())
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
    CBufferedSocket& client = GetSocket(KxSide::Client);
    CBufferedSocket& server = GetSocket(KxSide::Server);
    SOCKET hClient = client.IsClosed() ? INVALID_SOCKET : client.BeginUse();
    SOCKET hServer = server.IsClosed() ? INVALID_SOCKET : server.BeginUse();
    struct Release {
        CBufferedSocket& client;
        CBufferedSocket& server;
        SOCKET hClient, hServer;
        ~Release() {
            if (hClient != INVALID_SOCKET)
                client.EndUse();
            if (hServer != INVALID_SOCKET)
                server.EndUse();
        }
    } release{client, server, hClient, hServer};

    fd_set readSet;
    FD_ZERO(&readSet);
    if (hClient != INVALID_SOCKET)
        FD_SET(hClient, &readSet);
    if (hServer != INVALID_SOCKET && hServer != hClient)
        FD_SET(hServer, &readSet);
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
    if (client.IsClosed() || server.IsClosed())
        return KX_OK;
    // Woken with both sockets open: a signal that ended no wait of ours. Cleared, or every later
    // select would return at once.
    if (m_wakeup.Handle() != INVALID_SOCKET && FD_ISSET(m_wakeup.Handle(), &readSet))
        m_wakeup.Reset();

    if (hClient != INVALID_SOCKET && FD_ISSET(hClient, &readSet)) {
        unsigned long size = GetReadableSize(hClient);
        if (size != 0) {
            KXLOG(Info, "Data arrived (size=%lu, dir=ORIGINAL)", size);
            Announce(KxSide::Client, size);
            (void)OnReceive(KxSide::Client); // the socket states tell the loop what happened
            Announce(KxSide::Client, 0);
        } else {
            KXLOG(Info, "Closed by the connection initiator");
            OnPeerClosed(KxSide::Client);
        }
    }
    if (!client.IsClosed() && hServer != INVALID_SOCKET && FD_ISSET(hServer, &readSet)) {
        unsigned long size = GetReadableSize(hServer);
        if (size != 0) {
            KXLOG(Info, "Data arrived (size=%lu, dir=REPLY)", size);
            Announce(KxSide::Server, size);
            (void)OnReceive(KxSide::Server);
            Announce(KxSide::Server, 0);
        } else {
            KXLOG(Info, "Closed by the connection responder");
            OnPeerClosed(KxSide::Server);
        }
    }
    return KX_OK;
}

void CBufferedSession::OnPeerClosed(KxSide side) { (void)GetSocket(side).Close(); }

void CBufferedSession::Announce(KxSide side, unsigned long size) {
    m_nAnnounced[IndexOf(side)] = size;
    m_nArrivalTaken[IndexOf(side)] = 0;
}

KxSocketResult CBufferedSession::ReceiveArrival(KxSide side) {
    CBufferedSocket& source = GetSocket(side);
    unsigned long& announced = m_nAnnounced[IndexOf(side)];
    const uint32_t before = source.GetDataSize();
    KxSocketResult r = source.ReceiveBuffer();
    if (r == KX_SOCKET_OK) {
        const unsigned long got = source.GetDataSize() - before;
        announced -= got < announced ? got : announced;
        unsigned long& taken = m_nArrivalTaken[IndexOf(side)];
        taken += got;
        // What came in meanwhile joins the arrival: the stack then gathers it with the rest into
        // the same segments (one push and one wake of the receiver fewer) and no select is spent on
        // bytes that are already there.
        if (announced == 0 && got != 0 && taken < kArrivalShare) {
            const SOCKET s = source.BeginUse();
            if (s != INVALID_SOCKET) {
                announced = GetReadableSize(s);
                source.EndUse();
            }
        }
    }
    return r;
}

bool CBufferedSession::MoreToReceive(KxSide side) {
    return m_nAnnounced[IndexOf(side)] != 0 && m_nArrivalTaken[IndexOf(side)] < kArrivalShare &&
           !GetSocket(side).IsClosed();
}

bool CBufferedSession::MoreAnnounced(KxSide side) {
    const CBufferedSocket& source = GetSocket(side);
    return MoreToReceive(side) && source.GetDataSize() < source.GetReceiveBufferSize();
}

KxResult CBufferedSession::OnReceive(KxSide side) {
    CBufferedSocket& source = GetSocket(side);
    CBufferedSocket& destination = GetSocket(OtherSide(side));
    KxResult result = KX_OK;
    do {
        if (source.GetDataSize() == 0) {
            KxSocketResult r = ReceiveArrival(side);
            if (r != KX_SOCKET_OK && r != KX_SOCKET_CLOSED) {
                result = KX_ERR_RELAY_FAILED;
                break;
            }
        }
        destination.SetMoreToCome(MoreToReceive(side));
        KXLOG(Info, "Skipping %lu byte(s) data", static_cast<unsigned long>(source.GetDataSize()));
        if (source.ForwardTo(destination, source.GetDataSize()) != KX_SOCKET_OK ||
            destination.Flush() != KX_SOCKET_OK) {
            result = KX_ERR_RELAY_FAILED;
            break;
        }
    } while (MoreAnnounced(side));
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
    (void)GetSocket(KxSide::Client).Close();
    (void)GetSocket(KxSide::Server).Close();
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
        (void)GetSocket(KxSide::Server).CloseWithReset();
    else
        (void)GetSocket(KxSide::Server).Close();
    if (resetClientSide)
        (void)GetSocket(KxSide::Client).CloseWithReset();
    else
        (void)GetSocket(KxSide::Client).Close();
    m_wakeup.Signal();
}
