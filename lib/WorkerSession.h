#pragma once

#include "KxSide.h"
#include "ResultCodes.h"

class CBufferedSession;

// The per-connection worker of a relay session: every arrival is handed to it in two steps,
// ScanPacket (take in and examine what arrived on one side) then SendPacket (pass it on, or not).
// It uses its session's two buffered sockets and owns none of them.
class CWorkerSession {
public:
    CWorkerSession();
    virtual ~CWorkerSession();
    CWorkerSession(const CWorkerSession&) = delete;
    CWorkerSession& operator=(const CWorkerSession&) = delete;

    // KX_OK, or KX_ERR_NULL_SESSION for a null session (the one in place stays).
    virtual KxResult SetSession(CBufferedSession* pSession);
    // side: the socket the data arrived on.
    virtual KxResult ScanPacket(KxSide side) = 0;
    // 0 on success; anything else makes the session close itself.
    virtual KxResult SendPacket() = 0;
    // After a ScanPacket/SendPacket pair on `side`: true when another pair has work to do without
    // waiting for the network. By default: the source still holds unread bytes.
    virtual bool HasMore(KxSide side);

    CBufferedSession* GetSession() const { return m_pSession; }

protected:
    CBufferedSession* m_pSession;
};
