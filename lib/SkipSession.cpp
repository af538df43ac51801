#include "SkipSession.h"

#include "BufferedSession.h"
#include "DebugLog.h"

CSkipSession::CSkipSession() : m_pSource(nullptr), m_pDestination(nullptr) {}

KxResult CSkipSession::ScanPacket(KxSide side) {
    if (!m_pSession)
        return KX_ERR_NULL_SESSION;
    m_pSource = &m_pSession->GetSocket(side);
    m_pDestination = &m_pSession->GetSocket(OtherSide(side));
    return KX_OK;
}

KxResult CSkipSession::SendPacket() {
    if (!m_pSource || !m_pDestination)
        return KX_ERR_NULL_SESSION;
    if (m_pSource->GetDataSize() == 0) {
        KxSocketResult r = m_pSource->ReceiveBuffer();
        // A closed source still has its bytes forwarded; any other socket failure ends the session.
        if (r != KX_SOCKET_OK && r != KX_SOCKET_CLOSED)
            return KX_ERR_CONNECTION;
    }
    KXLOG(Info, "Skipping %lu byte(s) data", static_cast<unsigned long>(m_pSource->GetDataSize()));
    if (m_pSource->ForwardTo(*m_pDestination, m_pSource->GetDataSize()) != 0)
        return KX_ERR_CONNECTION;
    if (m_pDestination->HasBufferedData()) {
        KxSocketResult r = m_pDestination->Flush();
        if (r != 0) {
            KXLOG(Error, "Failed to flush send buffer: %d", r);
            return KX_ERR_CONNECTION;
        }
    }
    return KX_OK;
}
