#pragma once

#include "WorkerSession.h"

class CBufferedSocket;

// The worker of connections that are not inspected: forwards every arriving byte untouched.
class CSkipSession : public CWorkerSession {
public:
    CSkipSession();

    // Points the worker at the socket of `side` as source and the other socket as destination.
    KxResult ScanPacket(KxSide side) override;
    // Forwards all unread source bytes and flushes the destination: KX_OK, or KX_ERR_CONNECTION.
    KxResult SendPacket() override;

private:
    CBufferedSocket* m_pSource;
    CBufferedSocket* m_pDestination;
};
