#include "BufferedSocket.h"

#include <cstring>
#include <new>

#include "DebugLog.h"
#include "EndpointAddress.h"
#include "KxpxSingleLock.h"

namespace {

const int kWsaConnReset = 10054;

// The platform family GetVersionEx reports (VER_PLATFORM_WIN32_NT), or none when it fails.
const int32_t kPlatformNt = 2;
const int32_t kPlatformUnknown = -1;

int32_t ReadPlatformId() {
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) {
        KXLOG(Error, "::GetVersionEx() failed (err=%lu)", static_cast<unsigned long>(GetLastError()));
        return kPlatformUnknown;
    }
    return static_cast<int32_t>(info.dwPlatformId);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// The send buffer already gathers a packet's small writes; Nagle's algorithm on top would hold
// each flushed remainder back until the peer's delayed acknowledgement (tens of milliseconds per
// burst on a relay).
void SetNoDelay(SOCKET s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

} // namespace

CBufferedSocket::CBufferedSocket()
    : m_hSocket(INVALID_SOCKET), m_bClosed(true), m_nRecvBufferSize(0), m_pReadPos(nullptr), m_nDataSize(0),
      m_nSendBufferSize(0), m_nSendDataSize(0), m_bSendBuffering(false), m_nErrorCode(0),
      m_nPlatformId(ReadPlatformId()), m_nUsers(0), m_bReleasePending(false), m_bResetPending(false),
      m_pWakeup(nullptr), m_bMoreToCome(false), m_bHeldBack(false) {}

CBufferedSocket::~CBufferedSocket() {
    (void)Close(); // nobody is left to be told
}

KxSocketResult CBufferedSocket::RecordFailure(const char* operation, int error) {
    KxpxSingleLock lock(m_handleLock);
    m_nErrorCode = error;
    m_strFailedOperation = operation;
    return KX_SOCKET_ERROR;
}

int CBufferedSocket::GetErrorCode() {
    KxpxSingleLock lock(m_handleLock);
    return m_nErrorCode;
}

std::string CBufferedSocket::GetFailedOperation() {
    KxpxSingleLock lock(m_handleLock);
    return m_strFailedOperation;
}

SOCKET CBufferedSocket::GetSocket() {
    KxpxSingleLock lock(m_handleLock);
    return m_bReleasePending.load() ? INVALID_SOCKET : m_hSocket.load();
}

// The owner's bracket costs no lock: a close announces itself (m_bReleasePending) before it counts
// the users, and a user counts itself before it looks at the announcement, so with sequentially
// consistent atomics at least one of the two sees the other. A user that sees it backs off; a close
// that sees a user leaves the release to the last one out.
SOCKET CBufferedSocket::BeginUse() {
    m_nUsers.fetch_add(1);
    SOCKET s = m_bReleasePending.load() ? INVALID_SOCKET : m_hSocket.load();
    if (s == INVALID_SOCKET)
        EndUse();
    return s;
}

void CBufferedSocket::EndUse() {
    if (m_nUsers.fetch_sub(1) != 1 || !m_bReleasePending.load())
        return;
    KxpxSingleLock lock(m_handleLock);
    if (m_nUsers.load() == 0 && m_bReleasePending.load())
        (void)ReleaseHandleLocked(); // a failure is recorded for the texts
}

KxSocketResult CBufferedSocket::ReleaseHandleLocked() {
    if (m_bResetPending) {
        // Linger on with a time of 0: the close sends a reset instead of a FIN.
        linger option = {};
        option.l_onoff = 1;
        option.l_linger = 0;
        setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    }
    KxSocketResult result = KX_SOCKET_OK;
    if (closesocket(m_hSocket) != 0) {
        m_nErrorCode = WSAGetLastError();
        m_strFailedOperation = "::closesocket";
        result = KX_SOCKET_ERROR;
    }
    // The handle is forgotten before the announcement ends: a user that comes later finds none.
    m_hSocket = INVALID_SOCKET;
    m_bReleasePending = false;
    m_bResetPending = false;
    return result;
}

KxSocketResult CBufferedSocket::AllocateReceiveBuffer(uint32_t capacity) {
    if (m_pRecvBuffer)
        return KX_SOCKET_ALREADY_ALLOCATED;
    m_pRecvBuffer.reset(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
    if (!m_pRecvBuffer)
        return KX_SOCKET_NO_MEMORY;
    m_pReadPos = m_pRecvBuffer.get();
    m_nRecvBufferSize = capacity;
    m_nDataSize = 0;
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::AllocateSendBuffer(uint32_t capacity) {
    if (m_pSendBuffer)
        return KX_SOCKET_ALREADY_ALLOCATED;
    m_pSendBuffer.reset(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
    if (!m_pSendBuffer)
        return KX_SOCKET_NO_MEMORY;
    m_nSendBufferSize = capacity;
    m_bSendBuffering = true;
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::Attach(SOCKET s, uint32_t capacity) {
    SetNonBlocking(s);
    SetNoDelay(s);
    {
        KxpxSingleLock lock(m_handleLock);
        m_hSocket = s;
        m_bClosed = false;
    }
    if (!m_pRecvBuffer)
        return AllocateReceiveBuffer(capacity);
    return KX_SOCKET_OK;
}

void CBufferedSocket::SetStackReceiveBuffer(int bytes) {
    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0)
        KXLOG(Info, "[CBufferedSocket] receive buffer of %d byte(s) refused (err=%d)", bytes, WSAGetLastError());
    EndUse();
}

SOCKET CBufferedSocket::CreateSocket(const sockaddr* address) {
    unsigned short family = 0;
    memcpy(&family, address, sizeof family);
    SOCKET s = ::socket(family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        int error = WSAGetLastError();
        (void)RecordFailure("::socket", error);
        KXLOG(Error, "[CBufferedSocket] socket error (%d)", error);
    } else {
        KXLOG(Info, "[CBufferedSocket] socket success (%08x)", static_cast<unsigned>(s));
    }
    return s;
}

CBufferedSocket::WaitOutcome CBufferedSocket::WaitFor(SOCKET s, bool forWrite) {
    SOCKET wake = GetWakeupHandle();
    for (;;) {
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        // The socket before the wake-up handle: a wait that finds the socket ready at once then
        // leaves no wait entry on the handle to take down again (the relay's every receive).
        if (forWrite) {
            FD_SET(s, &writeSet);
            FD_SET(s, &exceptSet); // a failed connect shows here on Windows
        } else {
            FD_SET(s, &readSet);
        }
        if (wake != INVALID_SOCKET)
            FD_SET(wake, &readSet);
        int r = ::select(0, &readSet, forWrite ? &writeSet : nullptr, forWrite ? &exceptSet : nullptr, nullptr);
        if (r <= 0)
            return WaitOutcome::Failed;
        if (FD_ISSET(s, &readSet) || FD_ISSET(s, &writeSet) || FD_ISSET(s, &exceptSet))
            return WaitOutcome::Ready;
        // Woken. A close of this socket ends the wait; the owner's own close of the session's other
        // socket does not (the owner may be flushing held bytes here). Reset before looking, so
        // that a close after the look signals anew.
        if (m_pWakeup)
            m_pWakeup->Reset();
        if (m_bClosed || IsReleasePending())
            return WaitOutcome::Woken;
    }
}

bool CBufferedSocket::IsReleasePending() { return m_bReleasePending.load(); }

KxSocketResult CBufferedSocket::Connect(SOCKET s, const sockaddr* address, int length, uint32_t capacity) {
    // The connecting handle counts as in use, so that a close from another thread (disconnect-all
    // while the server does not answer) interrupts the wait instead of releasing the handle.
    {
        KxpxSingleLock lock(m_handleLock);
        m_hSocket = s;
        ++m_nUsers;
    }
    SetNonBlocking(s);
    int error = 0;
    if (::connect(s, address, length) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
            const WaitOutcome ready = WaitFor(s, true);
            if (ready == WaitOutcome::Ready) {
                int soError = 0;
                int soLength = sizeof soError;
                error = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength) != 0
                            ? WSAGetLastError()
                            : soError;
            } else {
                error = ready == WaitOutcome::Woken ? WSAEINTR : WSAGetLastError();
            }
        }
    }
    // Still counted as a user: a close from another thread cannot release s under this call.
    if (error == 0)
        SetNoDelay(s);
    bool interrupted;
    {
        KxpxSingleLock lock(m_handleLock);
        --m_nUsers;
        interrupted = m_bReleasePending;
        if (error != 0 || interrupted) {
            // Failed or closed meanwhile: s is released here, the object stays unattached.
            m_bReleasePending = false;
            m_bResetPending = false;
            m_hSocket = INVALID_SOCKET;
        }
    }
    if (error != 0 || interrupted) {
        const KxSocketResult failed = RecordFailure("::connect", error != 0 ? error : WSAEINTR);
        closesocket(s);
        return failed;
    }
    {
        KxpxSingleLock lock(m_handleLock);
        m_bClosed = false;
    }
    if (!m_pRecvBuffer)
        return AllocateReceiveBuffer(capacity);
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::ReceiveBuffer() {
    if (m_bClosed)
        return KX_SOCKET_CLOSED;
    if (m_nDataSize >= m_nRecvBufferSize) {
        KXLOG(Error, "ReceiveBuffer: It's possible Buffer Over Flow. Max Size=[%d][%d]",
              static_cast<int>(m_nRecvBufferSize), static_cast<int>(m_nDataSize));
        return KX_SOCKET_ERROR;
    }
    if (m_nDataSize != 0 && m_pReadPos != m_pRecvBuffer.get())
        memmove(m_pRecvBuffer.get(), m_pReadPos, m_nDataSize);
    m_pReadPos = m_pRecvBuffer.get();

    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return KX_SOCKET_CLOSED;
    KxSocketResult result = KX_SOCKET_OK;
    bool peerClosed = false;
    bool waitFirst = m_nPlatformId == kPlatformNt;
    for (;;) {
        if (waitFirst) {
            const WaitOutcome ready = WaitFor(s, false);
            if (ready != WaitOutcome::Ready) {
                if (ready == WaitOutcome::Woken && m_bClosed) {
                    result = KX_SOCKET_CLOSED;
                } else {
                    result = RecordFailure("::select", ready == WaitOutcome::Woken ? WSAEINTR : WSAGetLastError());
                }
                break;
            }
        }
        int n = ::recv(s, reinterpret_cast<char*>(m_pRecvBuffer.get() + m_nDataSize),
                       static_cast<int>(m_nRecvBufferSize - m_nDataSize), 0);
        if (n == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // Non-blocking underneath: nothing there yet means wait, as a blocking recv would.
            if (error == WSAEWOULDBLOCK) {
                waitFirst = true;
                continue;
            }
            result = RecordFailure("::recv", error);
        } else if (n == 0) {
            peerClosed = true;
            result = KX_SOCKET_CLOSED;
        } else {
            m_nDataSize += static_cast<uint32_t>(n);
        }
        break;
    }
    EndUse();
    if (peerClosed)
        (void)Close(); // the peer is gone either way
    return result;
}

KxSocketResult CBufferedSocket::ReceiveData(void* destination, uint32_t count, uint32_t* pCopied) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t total = 0;
    KxSocketResult result = KX_SOCKET_OK;
    while (count > 0) {
        if (m_nDataSize == 0) {
            result = ReceiveBuffer();
            if (result != KX_SOCKET_OK)
                break;
        }
        uint32_t k = count < m_nDataSize ? count : m_nDataSize;
        memcpy(out + total, m_pReadPos, k);
        m_pReadPos += k;
        m_nDataSize -= k;
        count -= k;
        total += k;
    }
    if (pCopied)
        *pCopied = total;
    return result;
}

void CBufferedSocket::DiscardData(uint32_t count) {
    if (count > m_nDataSize)
        count = m_nDataSize;
    m_pReadPos += count;
    m_nDataSize -= count;
}

KxSocketResult CBufferedSocket::SendRaw(const void* data, uint32_t count) {
    const char* p = static_cast<const char*>(data);
    if (count == 0)
        return KX_SOCKET_OK;
    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return RecordFailure("::send", WSAENOTSOCK);
    KxSocketResult result = KX_SOCKET_OK;
    const int flags = m_bMoreToCome ? KX_MSG_MORE : 0;
    while (count > 0) {
        int n = ::send(s, p, static_cast<int>(count), flags);
        if (n == SOCKET_ERROR) {
            int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                // The peer is not reading: wait until it does or the session is closed.
                const WaitOutcome ready = WaitFor(s, true);
                if (ready == WaitOutcome::Ready)
                    continue;
                error = ready == WaitOutcome::Woken ? WSAESHUTDOWN : WSAGetLastError();
            }
            result = RecordFailure("::send", error);
            break;
        }
        p += n;
        count -= static_cast<uint32_t>(n);
    }
    // A send without the flag pushes whatever the stack held back before it.
    if (result == KX_SOCKET_OK)
        m_bHeldBack = flags != 0;
    EndUse();
    return result;
}

void CBufferedSocket::Push() {
    m_bMoreToCome = false;
    if (!m_bHeldBack)
        return;
    m_bHeldBack = false;
    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return;
    SetNoDelay(s); // pushes what the stack held back
    EndUse();
}

KxSocketResult CBufferedSocket::SendBuffered(const void* data, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (count > m_nSendBufferSize && m_nSendBufferSize != 0) {
        // Too large to gather: what waits goes first, then the bytes themselves without a copy.
        KxSocketResult r = Flush();
        return r != KX_SOCKET_OK ? r : SendRaw(p, count);
    }
    while (count > 0) {
        if (m_nSendDataSize >= m_nSendBufferSize && m_nSendDataSize != 0) {
            KxSocketResult r = SendRaw(m_pSendBuffer.get(), m_nSendDataSize);
            if (r != KX_SOCKET_OK)
                return r;
            m_nSendDataSize = 0;
        }
        uint32_t space = m_nSendBufferSize - m_nSendDataSize;
        uint32_t k = count < space ? count : space;
        if (k == 0)
            return SendRaw(p, count); // a zero-capacity buffer cannot hold anything
        memcpy(m_pSendBuffer.get() + m_nSendDataSize, p, k);
        m_nSendDataSize += k;
        p += k;
        count -= k;
    }
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::Flush() {
    if (m_pSendBuffer && m_nSendDataSize != 0) {
        KxSocketResult r = SendRaw(m_pSendBuffer.get(), m_nSendDataSize);
        if (r == KX_SOCKET_OK)
            m_nSendDataSize = 0;
        return r;
    }
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::Send(const void* data, uint32_t count) {
    if (m_bClosed)
        return KX_SOCKET_CLOSED;
    if (m_pSendBuffer && m_bSendBuffering)
        return SendBuffered(data, count);
    return SendRaw(data, count);
}

KxSocketResult CBufferedSocket::ForwardTo(CBufferedSocket& destination, uint32_t count) {
    while (count > 0) {
        if (m_nDataSize == 0) {
            KxSocketResult r = ReceiveBuffer();
            if (r == KX_SOCKET_CLOSED)
                return KX_SOCKET_OK; // what arrived has been passed on
            if (r != KX_SOCKET_OK)
                return r;
        }
        uint32_t k = count < m_nDataSize ? count : m_nDataSize;
        if (destination.Send(m_pReadPos, k) != 0) {
            int error = destination.GetErrorCode();
            std::string operation = destination.GetFailedOperation();
            KxpxSingleLock lock(m_handleLock);
            m_nErrorCode = error;
            m_strFailedOperation = operation;
            return KX_SOCKET_ERROR;
        }
        m_pReadPos += k;
        m_nDataSize -= k;
        count -= k;
    }
    return KX_SOCKET_OK;
}

KxSocketResult CBufferedSocket::Close() {
    m_bClosed = true;
    KxpxSingleLock lock(m_handleLock);
    if (m_hSocket == INVALID_SOCKET || m_bReleasePending)
        return KX_SOCKET_OK;
    KxSocketResult result = KX_SOCKET_OK;
    if (shutdown(m_hSocket, SD_BOTH) != 0) {
        m_nErrorCode = WSAGetLastError();
        m_strFailedOperation = "::shutdown";
        result = KX_SOCKET_ERROR;
    }
    // Announced before the users are counted (see BeginUse).
    m_bReleasePending = true;
    if (m_nUsers.load() > 0) {
        // In use (by the owner thread, or this very thread further up): the last EndUse releases.
        if (m_pWakeup)
            m_pWakeup->Signal();
        return result;
    }
    return ReleaseHandleLocked() != KX_SOCKET_OK ? KX_SOCKET_ERROR : result;
}

KxSocketResult CBufferedSocket::CloseWithReset() {
    m_bClosed = true;
    KxpxSingleLock lock(m_handleLock);
    if (m_hSocket == INVALID_SOCKET || m_bReleasePending)
        return KX_SOCKET_OK;
    m_bResetPending = true;
    m_bReleasePending = true;
    if (m_nUsers.load() > 0) {
        // No FIN: the reset goes out when the last user releases the handle. Shutting down the
        // receive side wakes a reader where no wakeup handle is set.
        if (m_pWakeup)
            m_pWakeup->Signal();
        else
            shutdown(m_hSocket, SD_RECEIVE);
        return KX_SOCKET_OK;
    }
    return ReleaseHandleLocked();
}

std::string CBufferedSocket::GetResultText(KxSocketResult result) {
    // The text for each value: not KxResultName's short name, a sentence for the log.
    switch (result) {
    case KX_SOCKET_OK: return "Successful";
    case KX_SOCKET_CLOSED: return "Closed by peer";
    case KX_SOCKET_ERROR: {
        KxpxSingleLock lock(m_handleLock);
        if (m_nErrorCode == kWsaConnReset)
            return "Reset by peer";
        return m_strFailedOperation + " failed (error=" + std::to_string(m_nErrorCode) + ")";
    }
    case KX_SOCKET_NO_MEMORY: return "Out of memory";
    default: return "CBufferedSocket failed (code=" + std::to_string(result) + ")";
    }
}

std::string CBufferedSocket::GetPeerAddressText() {
    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return std::string();
    std::string text = ::GetPeerAddressText(s);
    EndUse();
    return text;
}

std::string CBufferedSocket::GetLocalAddressText() {
    SOCKET s = BeginUse();
    if (s == INVALID_SOCKET)
        return std::string();
    std::string text = ::GetLocalAddressText(s);
    EndUse();
    return text;
}
