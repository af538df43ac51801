#include "YmsgServiceSocket.h"

#include <cstring>
#include <memory>
#include <new>

#include "BufferedSocket.h"
#include "DebugLog.h"
#include "YmsgCredentialMask.h"

namespace {

struct FlowName {
    YmsgFlow flow;
    const char* name;
};

const FlowName kFlowNames[] = {
    {YmsgFlow::Outbound, "Outbound"},
    {YmsgFlow::Inbound, "Inbound"},
    {YmsgFlow::Unknown, "Unknown"},
};

const char* NameOfFlow(YmsgFlow flow) {
    for (const FlowName& entry : kFlowNames) {
        if (entry.flow == flow)
            return entry.name;
    }
    return "Unknown";
}

} // namespace

CYmsgServiceSocket::CYmsgServiceSocket() : m_pSource(nullptr), m_pDestination(nullptr), m_flow(YmsgFlow::Unknown) {}

CYmsgServiceSocket::~CYmsgServiceSocket() {}

void CYmsgServiceSocket::SetSource(CBufferedSocket* pSource) {
    if (!pSource)
        KXLOG(Error, "Source socket pointer is NULL");
    m_pSource = pSource;
}

void CYmsgServiceSocket::SetDestination(CBufferedSocket* pDestination) {
    if (!pDestination)
        KXLOG(Error, "Destination socket pointer is NULL");
    m_pDestination = pDestination;
}

void CYmsgServiceSocket::SetDirection(YmsgFlow flow) { m_flow = flow; }

std::string CYmsgServiceSocket::FormatSocketError(CBufferedSocket* s, KxSocketResult code) {
    std::string text = "[";
    text += NameOfFlow(m_flow);
    text += "] ";
    if (s)
        text += s->GetResultText(code);
    return text;
}

YmsgDecision CYmsgServiceSocket::RecvServicePacket(CYmsgInspector& inspector, KxSide side) {
    KXLOG(Trace, "Entering CYmsgServiceSocket::RecvServicePacket");
    YmsgDecision decision;
    if (!m_pSource) {
        decision.verdict = YmsgVerdict::Fail;
        decision.result = KX_ERR_CONNECTION;
        return decision;
    }
    // What the source holds is handed over only once the decision asks for more: its bytes stay
    // in the receive buffer, read in place, until then (the session receives after NeedMore).
    for (;;) {
        decision = inspector.Next(side);
        if (decision.verdict != YmsgVerdict::NeedMore)
            break;
        const uint32_t unread = m_pSource->GetDataSize();
        if (unread != 0) {
            inspector.Feed(side, CYmsgByteView(m_pSource->GetData(), unread));
            m_pSource->DiscardData(unread);
            continue;
        }
        if (m_pSource->IsClosed() && !inspector.Finished(side)) {
            // The sender is gone: what is held goes on (a unit to inspect after its scan).
            inspector.Finish(side);
            continue;
        }
        break;
    }
    KXLOG(Trace, "Leaving CYmsgServiceSocket::RecvServicePacket");
    return decision;
}

void CYmsgServiceSocket::Dump(const uint8_t* data, uint32_t size) {
    if (!KXLOG_WRITTEN(Info)) {
        KXDUMP(Info, data, static_cast<unsigned long>(size));
        return;
    }
    // Masking works on a copy: the forwarded bytes are never changed. Without memory for the copy
    // the dump is left out rather than written in the clear.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!copy)
        return;
    if (size)
        memcpy(copy.get(), data, size);
    CYmsgCredentialMask::Apply(copy.get(), size);
    KXDUMP(Info, copy.get(), static_cast<unsigned long>(size));
}

KxResult CYmsgServiceSocket::SendStoredBytes(const uint8_t* data, uint32_t size) {
    KXLOG(Info, "SendPacket: send packet data");
    Dump(data, size);
    const KxSocketResult r = m_pDestination ? m_pDestination->Send(data, size) : KX_SOCKET_CLOSED;
    if (r == KX_SOCKET_OK) {
        KXLOG(Info, "CYmsgServiceSocket::SendPacket: Send data stored in local packet.");
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return KX_OK;
    }
    KXLOG(Error, "Failed to send ymsg packet: %s", FormatSocketError(m_pDestination, r).c_str());
    return KX_ERR_CONNECTION;
}

KxResult CYmsgServiceSocket::SendPacket(const YmsgDecision& decision) {
    KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Entering send packet.");
    const uint32_t n = static_cast<uint32_t>(decision.bytes.Size());
    if (decision.stored && n > 0)
        return SendStoredBytes(decision.bytes.Data(), n);
    // Not stored: bytes between packets, or a piece of a packet that is not inspected.
    if (n == 0) {
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return KX_OK;
    }
    KXLOG(Info, "CYmsgServiceSocket::SendPacket: SkipData, size=%d.", static_cast<int>(n));
    return SendStoredBytes(decision.bytes.Data(), n);
}

KxResult CYmsgServiceSocket::FlushSendBuffer() {
    if (!m_pDestination || !m_pDestination->HasBufferedData())
        return KX_OK;
    const KxSocketResult r = m_pDestination->Flush();
    if (r != KX_SOCKET_OK) {
        KXLOG(Error, "Failed to flush send buffer: %s", FormatSocketError(m_pDestination, r).c_str());
        return KX_ERR_CONNECTION;
    }
    return KX_OK;
}
