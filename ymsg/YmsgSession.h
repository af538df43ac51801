#pragma once

#include <memory>

#include "BufferedSession.h"
#include "KxCriticalSection.h"
#include "YmsgScanner.h"
#include "YmsgTypes.h"

class CWorkerSession;

// The buffered relay with YMSG inspection in its receive path: on the first arrival it chooses its
// worker (the YMSG worker for a YMSG connection that may be inspected, else the skip worker) and
// from then on passes every arrival of either side through it under the session's lock.
class CYmsgSession : public CBufferedSession, public IYmsgScanner {
public:
    // scope: which services its YMSG worker inspects.
    explicit CYmsgSession(YmsgScope scope = YmsgScope::Messages);
    ~CYmsgSession() override;

    // Closes both sockets first (without the lock, so that a relay thread blocked on a socket
    // wakes), then deletes the worker under the lock. Any thread.
    void CloseSession() override;
    // Allocates 4096-byte receive and send buffers on both sockets.
    bool PrepareSession() override;
    // Receives what the readable-size probe reported (4096 bytes a receive, up to the arrival's
    // share) and runs the worker over each receive; 0 unless the worker could not be made.
    KxResult OnReceive(KxSide side) override;
    // Closes the side and lets the worker pass on what that side still held, before the relay ends.
    void OnPeerClosed(KxSide side) override;

    // Makes the worker for the connection, looking at the first bytes of source: KX_OK,
    // KX_ERR_NO_MEMORY, KX_ERR_NULL_SESSION (SetSession's).
    KxResult CreatePacketHandler(CBufferedSocket& source);
    // Shows one scan item to the host's scanner; the scanner's verdict (3 blocks).
    int Scan(ScanItem& item) override;

    CWorkerSession* GetWorker() const { return m_pWorker.get(); }

private:
    // Under m_lock: chooses the worker once the side's first four bytes are there (or the side
    // closed), then runs ScanPacket/SendPacket pairs until the arrival is used up. The result of
    // the last SendPacket, or of a failed choice (CreatePacketHandler's, with *pChoiceFailed set).
    KxResult RunWorker(KxSide side, bool* pChoiceFailed);

    YmsgScope m_scope;
    // Held around all use of the worker: CloseSession takes it after closing the sockets, so a
    // pass in progress completes before the worker goes. Declared first: it outlives the worker.
    CKxCriticalSection m_lock;
    std::unique_ptr<CWorkerSession> m_pWorker;
};
