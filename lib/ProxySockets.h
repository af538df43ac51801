#pragma once

#include "IProxySocketsListener.h"
#include "KxCriticalSection.h"
#include "KxPlatform.h"
#include "ResultCodes.h"

// The two sockets of one proxied connection (toward the client and toward the server) and a
// select loop with a five-second time-out that tells its listener which side is readable. Its
// owner holds it and listens; it reports through IProxySocketsListener alone. The buffered relay
// does not use it.
class CProxySockets {
public:
    enum { LOCAL = 0, REMOTE = 1 };
    // The listener's name as the pair's users know it; the interface has a header of its own so
    // that an owner can implement it without knowing the pair.
    using IProxySocketsListener = ::IProxySocketsListener;

    explicit CProxySockets(SOCKET local);
    CProxySockets(SOCKET local, SOCKET remote);
    // Closes nothing: the owner calls CloseAll first.
    virtual ~CProxySockets();
    CProxySockets(const CProxySockets&) = delete;
    CProxySockets& operator=(const CProxySockets&) = delete;

    void SetListener(IProxySocketsListener* pListener) { m_pListener = pListener; }

    // A new stream socket of the address's family; not stored. INVALID_SOCKET on failure.
    SOCKET CreateSocket(const sockaddr* address);
    // Stores s as REMOTE and connects it, leaving it blocking: KX_OK or KX_ERR_CONNECTION. A Close
    // from another thread ends the wait for the server at once (KX_ERR_CONNECTION); s is released
    // only after this returns.
    KxResult Connect(SOCKET s, const sockaddr* address, int length);
    // Any thread. While Run is active on another thread the handle is shut down at once (which
    // wakes the loop) and released only when Run returns, so its number cannot be reused under it.
    void Close(int index);
    void CloseAll();
    // Sends every byte: length, or SOCKET_ERROR at the first failure.
    int Send(int index, const char* data, int length);
    int SendToLocal(const char* data, int length) { return Send(LOCAL, data, length); }
    int SendToRemote(const char* data, int length) { return Send(REMOTE, data, length); }
    // True when the readable count cannot be read or is 0 (the peer closed).
    bool IsPeerClosed(int index);
    // 0 when the peer closed, else one recv's result.
    int Receive(int index, char* buffer, int size);
    int ReceiveFromLocal(char* buffer, int size) { return Receive(LOCAL, buffer, size); }
    int ReceiveFromRemote(char* buffer, int size) { return Receive(REMOTE, buffer, size); }
    // One pass of the loop: 0 on time-out, negative to stop, else the select result.
    int WaitAndDispatch();
    // Loops until WaitAndDispatch is negative; returns 0.
    KxResult Run();

    SOCKET GetSocket(int index);

private:
    void ReleasePending();
    // Connect's work while s is marked in use; KX_OK or KX_ERR_CONNECTION.
    KxResult ConnectInUse(SOCKET s, const sockaddr* address, int length);
    // Waits until the connect of s completes or a close wakes the wait: 0 or a socket error.
    int WaitForConnect(SOCKET s);

    SOCKET m_sockets[2];
    IProxySocketsListener* m_pListener;
    CKxCriticalSection m_lock;

    // Cross-thread close: handles shut down while Run was active, released when it returns.
    CKxCriticalSection m_handleLock;
    bool m_bRunning;
    DWORD m_runThreadId;
    SOCKET m_pending[2];
    KxWakeup m_wakeup;
};
