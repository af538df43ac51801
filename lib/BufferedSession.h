#pragma once

#include "BufferedSocket.h"
#include "KxSide.h"
#include "ProxySession.h"

class CProtocolHandler;

// The relay of one proxied TCP connection through two buffered sockets: opens the server
// connection when only the client's socket is given, then waits on both sockets at once (no time
// limit) and hands each arrival to OnReceive with its side, until a side goes away.
class CBufferedSession : public CProxySession {
public:
    static const uint32_t kReceiveCapacity = 4096;

    CBufferedSession();
    ~CBufferedSession() override;

    KxResult Create(SOCKET clientSocket, SOCKET serverSocket) override;
    KxResult Create(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength) override;
    // Any thread, also concurrently: closes both sockets gracefully, once; wakes the relay.
    void CloseSession() override;
    bool PrepareSession() override;
    // Binds the session to its handler and connection record and opens the scan context.
    virtual bool Init(CProtocolHandler* pHandler, const ConnectionInfo* conn);
    virtual void CloseSessionWithReset(bool resetServerSide, bool resetClientSide);
    // Handles one arrival on the socket of `side`; the pass-through forwards it untouched.
    virtual KxResult OnReceive(KxSide side);
    // The peer of `side` closed: closes its socket. A session that holds bytes of that side
    // passes them on first.
    virtual void OnPeerClosed(KxSide side);

    CBufferedSocket& GetSocket(KxSide side) { return m_sockets[IndexOf(side)]; }
    CProtocolHandler* GetHandler() const { return m_pHandler; }

protected:
    // One arrival's share of the bytes the readable-size probe reported: what is received of them
    // in one wake, 4096 bytes a receive, before the other side is looked at again.
    static const unsigned long kArrivalShare = 256 * 1024;
    // The stack's receive buffer for the client's socket. The relay reads 4096 bytes a select, more
    // slowly than a local client writes, so the stack never grows the buffer by itself: its first
    // window (64 KiB) then fills at once, and every few receives reopen it and wake the client.
    // The client is the near end of a redirected connection (short round trips), where a fixed
    // window costs no throughput; the server's socket keeps the stack's own sizing.
    static const int kClientStackReceiveBuffer = 256 * 1024;

    // The probe's figure for the arrival at hand on a side (0 once it is handled).
    void Announce(KxSide side, unsigned long size);
    // ReceiveBuffer on the socket of `side`, counting the bytes against the arrival's figure.
    KxSocketResult ReceiveArrival(KxSide side);
    // True when the probe reported bytes of this arrival that have not been received yet (they
    // are there: a receive does not wait) and the arrival's share is not used up.
    bool MoreToReceive(KxSide side);
    // MoreToReceive, and the receive buffer has room for them.
    bool MoreAnnounced(KxSide side);

    // The relay loop; returns KX_OK when a side closed, KX_ERR_CONNECTION when the wait failed.
    KxResult Run();
    KxResult WaitAndDispatch();
    // Readable bytes on s; 0 (taken as the peer's close) when the query fails.
    unsigned long GetReadableSize(SOCKET s);

    CProtocolHandler* m_pHandler;
    // Declared before the sockets: it must outlive them, they signal it.
    KxWakeup m_wakeup;
    // Indexed by side (IndexOf).
    CBufferedSocket m_sockets[2];
    unsigned long m_nAnnounced[2] = {0, 0};
    unsigned long m_nArrivalTaken[2] = {0, 0};
};
