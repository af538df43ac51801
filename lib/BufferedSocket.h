#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "KxCriticalSection.h"
#include "KxPlatform.h"
#include "ResultCodes.h"

// One connected TCP socket of a relayed connection with a fixed receive buffer, from which callers
// consume at their own pace, and an optional send buffer that gathers small writes. Every socket
// failure folds into a KxSocketResult (ResultCodes.h); the failed call's name and error number
// are kept for GetResultText.
//
// Threads: one owner thread uses the object; Close and CloseWithReset may also come from another
// thread (closing a session). Such a close must wake the owner at once and must never let it use
// a handle that was released (Windows may hand the number to a new socket straight away). So the
// owner brackets every socket call with a use count, and a close that finds the handle in use only
// shuts it down, signals the session's wakeup handle (which every wait of the owner includes) and
// leaves the release to the last user. The socket is non-blocking underneath: waits are selects
// that include the wakeup, so a send to a peer that stopped reading wakes as well.
class CBufferedSocket {
public:
    CBufferedSocket();
    // Closes the socket gracefully, frees both buffers.
    virtual ~CBufferedSocket();
    CBufferedSocket(const CBufferedSocket&) = delete;
    CBufferedSocket& operator=(const CBufferedSocket&) = delete;

    // Each buffer is allocated at most once: KX_SOCKET_OK, _NO_MEMORY, _ALREADY_ALLOCATED. The send
    // buffer switches buffering on.
    KxSocketResult AllocateReceiveBuffer(uint32_t capacity);
    KxSocketResult AllocateSendBuffer(uint32_t capacity);
    // Takes ownership of an open socket; allocates the receive buffer when there is none.
    KxSocketResult Attach(SOCKET s, uint32_t capacity);
    // Asks the stack for a receive buffer of `bytes` on the attached socket (it then no longer
    // sizes it by itself); a refusal leaves the stack's own. Owner thread.
    void SetStackReceiveBuffer(int bytes);
    // A new stream socket of the address's family, not stored; INVALID_SOCKET on failure.
    SOCKET CreateSocket(const sockaddr* address);
    // Connects s (from CreateSocket) and attaches it: KX_SOCKET_OK, KX_SOCKET_ERROR (s is then
    // closed), or Attach's result.
    KxSocketResult Connect(SOCKET s, const sockaddr* address, int length, uint32_t capacity);

    // One receive into the free space of the buffer: KX_SOCKET_OK, KX_SOCKET_CLOSED (closed or peer
    // closed), KX_SOCKET_ERROR.
    KxSocketResult ReceiveBuffer();
    // Copies count bytes out, receiving as needed; *pCopied gets the number copied.
    KxSocketResult ReceiveData(void* destination, uint32_t count, uint32_t* pCopied = nullptr);
    // Takes count unread bytes off the buffer (at most as many as there are) without copying them.
    void DiscardData(uint32_t count);
    const uint8_t* GetData() const { return m_pReadPos; }
    uint32_t GetDataSize() const { return m_nDataSize; }
    uint32_t GetReceiveBufferSize() const { return m_nRecvBufferSize; }
    uint32_t GetSendBufferSize() const { return m_nSendBufferSize; }

    // KX_SOCKET_OK, KX_SOCKET_CLOSED, KX_SOCKET_ERROR; through the send buffer when buffering is on.
    KxSocketResult Send(const void* data, uint32_t count);
    // All bytes (KX_SOCKET_OK) or KX_SOCKET_ERROR.
    KxSocketResult SendRaw(const void* data, uint32_t count);
    KxSocketResult SendBuffered(const void* data, uint32_t count);
    KxSocketResult Flush();
    // Owner thread: more sends follow at once (the rest of an arrival that is already there), so
    // the stack may gather them into full segments. Push ends it and sends what was held back.
    void SetMoreToCome(bool more) { m_bMoreToCome = more; }
    void Push();
    bool HasBufferedData() const { return m_pSendBuffer && m_nSendDataSize != 0; }
    // Moves count bytes of the incoming stream to destination's Send; KX_SOCKET_OK also when the
    // source closed early; KX_SOCKET_ERROR with the destination's error copied when it cannot take
    // them.
    KxSocketResult ForwardTo(CBufferedSocket& destination, uint32_t count);

    KxSocketResult Close();
    KxSocketResult CloseWithReset();

    bool IsClosed() const { return m_bClosed.load(); }
    SOCKET GetSocket();
    int GetErrorCode();
    std::string GetFailedOperation();
    std::string GetResultText(KxSocketResult result);
    std::string GetPeerAddressText();
    std::string GetLocalAddressText();

    // The wakeup handle that a cross-thread close signals; not owned; may be null.
    void SetWakeup(KxWakeup* pWakeup) { m_pWakeup = pWakeup; }
    SOCKET GetWakeupHandle() const { return m_pWakeup ? m_pWakeup->Handle() : INVALID_SOCKET; }

    // Brackets a use of the handle by the owner thread: INVALID_SOCKET when closed. Every
    // BeginUse that returned a handle is paired with one EndUse.
    SOCKET BeginUse();
    void EndUse();

private:
    KxSocketResult RecordFailure(const char* operation, int error);
    KxSocketResult RecordFailure(const char* operation) { return RecordFailure(operation, WSAGetLastError()); }
    enum class WaitOutcome {
        Ready,  // the socket is ready
        Woken,  // woken by a close
        Failed, // select failed
    };
    WaitOutcome WaitFor(SOCKET s, bool forWrite);
    bool IsReleasePending();
    // Closes the handle (with a reset when one is pending) and forgets it: KX_SOCKET_OK or _ERROR.
    KxSocketResult ReleaseHandleLocked();

    std::atomic<SOCKET> m_hSocket;
    std::atomic<bool> m_bClosed;
    std::unique_ptr<uint8_t[]> m_pRecvBuffer;
    uint32_t m_nRecvBufferSize;
    uint8_t* m_pReadPos;
    uint32_t m_nDataSize;
    std::unique_ptr<uint8_t[]> m_pSendBuffer;
    uint32_t m_nSendBufferSize;
    uint32_t m_nSendDataSize;
    bool m_bSendBuffering;
    int32_t m_nErrorCode;
    std::string m_strFailedOperation;
    int32_t m_nPlatformId;

    CKxCriticalSection m_handleLock;     // guards changes of the handle and the failure record
    std::atomic<int> m_nUsers;           // the owner's brackets (BeginUse/EndUse) and a connect
    std::atomic<bool> m_bReleasePending; // closed while in use: the last user releases the handle
    bool m_bResetPending;
    KxWakeup* m_pWakeup;
    bool m_bMoreToCome;
    bool m_bHeldBack; // a send went out with KX_MSG_MORE since the last Push
};
