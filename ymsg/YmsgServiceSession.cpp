#include "YmsgServiceSession.h"

#include "BufferedSession.h"
#include "BufferedSocket.h"
#include "DebugLog.h"

CYmsgServiceSession::CYmsgServiceSession(IYmsgScanner* pScanner, uint32_t inspectionMode, YmsgScope scope)
    : m_nInspectionMode(inspectionMode), m_inspector(pScanner, inspectionMode, scope), m_flow(YmsgFlow::Unknown) {}

CYmsgServiceSession::~CYmsgServiceSession() {}

bool CYmsgServiceSession::IsTargetSession(CBufferedSocket& s) {
    KXLOG(Info, "Entering CYmsgServiceSession::IsTargetSession()");
    if (s.GetDataSize() == 0 && s.ReceiveBuffer() != 0)
        return false;
    CYmsgByteView head(s.GetData(), s.GetDataSize() < 4 ? s.GetDataSize() : 4);
    if (head.Size() < 4) {
        KXLOG(Error, "IsTargetSession(): Fail to get buffer header part.");
        return false;
    }
    if (!IsYmsgSignature(head)) {
        KXLOG(Info, "Not YMSG packet.");
        return false;
    }
    KXLOG(Info, "Leaving CYmsgServiceSession::IsTargetSession()");
    return true;
}

YmsgFlow CYmsgServiceSession::GetPacketDirection(uint32_t mode, KxSide side) {
    const YmsgFlow flow = YmsgFlowOf(mode, side);
    if (flow == YmsgFlow::Outbound)
        KXLOG(Info, "This is outbound packet");
    else if (flow == YmsgFlow::Inbound)
        KXLOG(Info, "This is inbound packet");
    else
        KXLOG(Info, "Packet direction is unclear.");
    return flow;
}

KxResult CYmsgServiceSession::ScanPacket(KxSide side) {
    // Nothing is relayed by a call without its session: the decision at hand becomes "need more".
    m_decision = YmsgDecision();
    if (!m_pSession)
        return KX_ERR_NULL_SESSION;
    m_socket.SetSource(&m_pSession->GetSocket(side));
    m_socket.SetDestination(&m_pSession->GetSocket(OtherSide(side)));
    m_flow = GetPacketDirection(m_nInspectionMode, side);
    m_socket.SetDirection(m_flow);
    m_decision = m_socket.RecvServicePacket(m_inspector, side);
    if (m_decision.verdict == YmsgVerdict::NeedMore && m_inspector.Held(side) != 0)
        KXLOG(Info, "ScanPacket(): waiting for the rest of a packet (%lu byte(s) so far)",
              static_cast<unsigned long>(m_inspector.Held(side)));
    return m_decision.result;
}

KxResult CYmsgServiceSession::SendPacket() {
    switch (m_decision.verdict) {
    case YmsgVerdict::Fail: return m_decision.result;
    case YmsgVerdict::NeedMore:
        // The arrival is used up: what it forwarded leaves now, in one send where it fits the
        // buffer, and nothing waits in the buffer while the session sleeps.
        return m_socket.FlushSendBuffer();
    case YmsgVerdict::Drop: KXLOG(Info, "Ymsg Message Packet is blocked"); return KX_OK;
    case YmsgVerdict::Forward: break;
    }
    KXLOG(Info, "Ymsg Message Packet is not blocked, sending packet.");
    return m_socket.SendPacket(m_decision);
}

bool CYmsgServiceSession::HasMore(KxSide) { return m_decision.verdict != YmsgVerdict::NeedMore; }
