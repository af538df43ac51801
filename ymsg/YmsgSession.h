#pragma once

#include "BufferedSession.h"
#include "KxCriticalSection.h"

class CWorkerSession;

// The buffered relay with YMSG inspection in its receive path: on the first arrival it chooses its
// worker (the YMSG worker for a YMSG connection that may be inspected, else the skip worker) and
// from then on passes every arrival of either direction through it under the session's lock.
class CYmsgSession : public CBufferedSession {
public:
    CYmsgSession();
    ~CYmsgSession() override;

    // Closes both sockets first (without the lock, so that a relay thread blocked on a socket
    // wakes), then deletes the worker under the lock. Any thread.
    void CloseSession() override;
    // Allocates 4096-byte receive and send buffers on both sockets.
    bool PrepareSession() override;
    // Runs the worker over one arrival; 0 unless the worker could not be made.
    int OnReceive(int direction) override;

    // Makes the worker for the connection, looking at the first bytes of source: 0, -7, -3.
    int CreatePacketHandler(CBufferedSocket& source);
    // Shows one scan item to the host's scanner; the scanner's verdict (3 blocks).
    int Scan(ScanItem& item);

    CWorkerSession* GetWorker() const { return m_pWorker; }

private:
    CWorkerSession* m_pWorker;
    CKxCriticalSection m_lock; // re-entrant: OnReceive closes the session while holding it
};
