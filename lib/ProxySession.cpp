#include "ProxySession.h"

#include <cstring>
#include <new>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "ProxySockets.h"

static_assert(sizeof(bool) == 1 && sizeof(std::atomic<bool>) == 1, "the closed flag is one byte");

CProxySession::CProxySession()
    : m_hScanContext(0), m_pHostTable(nullptr), m_nHandlerId(0), m_connInfo(), m_bSessionClosed(false) {}

CProxySession::~CProxySession() {
    if (m_pSockets)
        m_pSockets->CloseAll();
    m_pSockets.reset();
    ReleaseScanContext();
}

bool CProxySession::InitConnection(HostCallbackTable* table, const ConnectionInfo* conn) {
    memcpy(&m_connInfo, conn, sizeof m_connInfo);
    return createScanContext(table);
}

bool CProxySession::createScanContext(HostCallbackTable* table) {
    m_pHostTable = table;
    m_hScanContext = (table && table->createScanContext) ? table->createScanContext(m_nHandlerId) : 0;
    if (m_hScanContext == 0) {
        KXLOG(Info, "createScanContext() fails");
        return false;
    }
    return PrepareSession();
}

void CProxySession::ReleaseScanContext() {
    if (m_hScanContext != 0) {
        if (m_pHostTable && m_pHostTable->releaseScanContext)
            m_pHostTable->releaseScanContext(m_hScanContext);
        m_hScanContext = 0;
    }
}

bool CProxySession::MarkClosed() { return !m_bSessionClosed.exchange(true); }

void CProxySession::CloseHandedSockets(std::initializer_list<SOCKET> sockets) {
    for (SOCKET s : sockets) {
        shutdown(s, SD_BOTH);
        closesocket(s);
    }
}

KxResult CProxySession::Create(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength) {
    if (!StartUnlessClosed({clientSocket}, [&] { m_pSockets.reset(new (std::nothrow) CProxySockets(clientSocket)); }))
        return KX_ERR_CONNECTION;
    if (!m_pSockets) {
        KXLOG(Error, "[CProxySockets] Memory allocation error");
        return KX_ERR_NO_MEMORY;
    }
    SOCKET s = m_pSockets->CreateSocket(serverAddress);
    if (s == INVALID_SOCKET)
        return KX_ERR_CONNECTION;
    if (m_pHostTable && m_pHostTable->registerSocket)
        m_pHostTable->registerSocket(s, m_connInfo.hostTag);
    m_pSockets->SetListener(this);
    if (m_pSockets->Connect(s, serverAddress, serverAddressLength) != 0)
        return KX_ERR_CONNECTION;
    return m_pSockets->Run();
}

KxResult CProxySession::Create(SOCKET localSocket, SOCKET remoteSocket) {
    if (!StartUnlessClosed({localSocket, remoteSocket},
                           [&] { m_pSockets.reset(new (std::nothrow) CProxySockets(localSocket, remoteSocket)); }))
        return KX_ERR_CONNECTION;
    if (!m_pSockets) {
        KXLOG(Error, "[CProxySockets] Memory allocation error");
        return KX_ERR_NO_MEMORY;
    }
    m_pSockets->SetListener(this);
    return m_pSockets->Run();
}

void CProxySession::CloseSession() {
    KxpxSingleLock lock(m_closeLock);
    if (!MarkClosed())
        return;
    if (m_pSockets)
        m_pSockets->CloseAll();
}

int CProxySession::OnLocalReceive() {
    char buffer[256] = {};
    int n = m_pSockets->ReceiveFromLocal(buffer, 255);
    if (n > 0)
        return m_pSockets->SendToRemote(buffer, n);
    return n;
}

int CProxySession::OnRemoteReceive() {
    char buffer[256] = {};
    int n = m_pSockets->ReceiveFromRemote(buffer, 255);
    if (n > 0)
        return m_pSockets->SendToLocal(buffer, n);
    return n;
}
