// CYmsgServiceSession: the worker of a YMSG connection, the shell that applies the inspection
// decision (CYmsgInspector) to its session's sockets: what arrives on a side is handed to the
// decision, and what the decision says is forwarded, dropped or flushed.
#pragma once

#include <cstdint>

#include "HostRecords.h"
#include "WorkerSession.h"
#include "YmsgInspector.h"
#include "YmsgServiceSocket.h"

class CBufferedSocket;
class IYmsgScanner;

class CYmsgServiceSession : public CWorkerSession {
public:
    // scanner: where messages are scanned (the session); not owned; null scans nothing. mode: the
    // connection's inspectionMode. scope: which services are inspected.
    explicit CYmsgServiceSession(IYmsgScanner* pScanner = nullptr, uint32_t inspectionMode = kInspectClientOutbound,
                                 YmsgScope scope = YmsgScope::Messages);
    ~CYmsgServiceSession() override;

    // True when the first bytes on s read "YMSG" (receives once when nothing is unread; never
    // consumes). Called before the worker exists.
    static bool IsTargetSession(CBufferedSocket& s);

    // Asks the decision about the next unit (or piece of one) of what arrived on `side`.
    // KX_OK, KX_ERR_NO_PACKET (a header that could not be decoded: logged, the unit flows on),
    // KX_ERR_NULL_SESSION, KX_ERR_NO_MEMORY, KX_ERR_CONNECTION.
    KxResult ScanPacket(KxSide side) override;
    // Applies the decision: forwards the piece at hand, drops a blocked unit, or, once the arrival
    // is used up, flushes the destination. KX_OK, KX_ERR_NO_MEMORY (the stream could no longer be
    // framed or a message not be scanned), KX_ERR_CONNECTION.
    KxResult SendPacket() override;
    // True until the arrival is used up.
    bool HasMore(KxSide side) override;

    // The flow of the data from `side` under mode (the connection's inspectionMode), logged.
    YmsgFlow GetPacketDirection(uint32_t mode, KxSide side);

private:
    uint32_t m_nInspectionMode;
    CYmsgInspector m_inspector;
    CYmsgServiceSocket m_socket;
    YmsgFlow m_flow;
    // The decision on the piece at hand, from ScanPacket to SendPacket.
    YmsgDecision m_decision;
};
