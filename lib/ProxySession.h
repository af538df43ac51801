#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>

#include "HostRecords.h"
#include "IProxySocketsListener.h"
#include "KxCriticalSection.h"
#include "KxPlatform.h"
#include "KxpxSingleLock.h"
#include "ResultCodes.h"

class CProxySockets;

// The abstract base of every session, one per proxied connection: the host's record of the
// connection, the scan context the host opened for it, and the closed flag. Its own transport
// relays bytes unchanged through a CProxySockets pair; subclasses replace it.
class CProxySession : public IProxySocketsListener {
public:
    CProxySession();

    // Relay at most 255 bytes from one side to the other.
    int OnLocalReceive() override;
    int OnRemoteReceive() override;

    // Closes and deletes the socket pair, releases the scan context.
    virtual ~CProxySession();
    CProxySession(const CProxySession&) = delete;
    CProxySession& operator=(const CProxySession&) = delete;

    // Runs a connection whose two sockets are both given; returns when it ended.
    virtual KxResult Create(SOCKET localSocket, SOCKET remoteSocket);
    // Connects to the server and runs the connection: KX_OK when a side closed, KX_ERR_NO_MEMORY,
    // KX_ERR_CONNECTION.
    virtual KxResult Create(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength);
    // Any thread, any number of times, also concurrently: closes both sockets once.
    virtual void CloseSession();
    // The subclass's own set-up, run once the scan context exists; false fails the initialisation.
    virtual bool PrepareSession() = 0;

    // Copies conn (796 bytes) and opens the scan context through the host.
    bool InitConnection(HostCallbackTable* table, const ConnectionInfo* conn);
    bool createScanContext(HostCallbackTable* table);
    void ReleaseScanContext();

    bool IsSessionClosed() const { return m_bSessionClosed.load(); }
    const ConnectionInfo& GetConnectionInfo() const { return m_connInfo; }
    ScanContext GetScanContext() const { return m_hScanContext; }
    HostCallbackTable* GetHostTable() const { return m_pHostTable; }
    uint32_t GetHandlerId() const { return m_nHandlerId; }

protected:
    // Marks the session closed; false when it already was. Taken with m_closeLock held, so a close
    // that comes before the transport exists is seen by Create (which then does not start).
    bool MarkClosed();
    // A session closed before its Create began (a disconnect-all right after registration) does
    // not start: the sockets were handed to it, so it closes them rather than leaking them.
    static void CloseHandedSockets(std::initializer_list<SOCKET> sockets);
    // Runs start (which sets up the transport) under m_closeLock, unless the session was closed
    // before its Create began: then the handed sockets are closed and false is returned.
    template <typename Start>
    bool StartUnlessClosed(std::initializer_list<SOCKET> handed, Start start) {
        {
            KxpxSingleLock lock(m_closeLock);
            if (!m_bSessionClosed) {
                start();
                return true;
            }
        }
        CloseHandedSockets(handed);
        return false;
    }

    std::unique_ptr<CProxySockets> m_pSockets;
    ScanContext m_hScanContext;
    HostCallbackTable* m_pHostTable;
    uint32_t m_nHandlerId;
    ConnectionInfo m_connInfo;
    std::atomic<bool> m_bSessionClosed;
    // Serialises closing with the set-up of the transport (a disconnect-all can close a session
    // between its registration and the start of its relay).
    CKxCriticalSection m_closeLock;
};
