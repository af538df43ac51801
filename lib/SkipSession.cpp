#include "SkipSession.h"

#include "BufferedSession.h"
#include "DebugLog.h"

CSkipSession::CSkipSession() : m_pSource(nullptr), m_pDestination(nullptr) {}

int CSkipSession::ScanPacket(int direction) {
    if (!m_pSession) return -3;
    m_pSource = &m_pSession->GetSocket(direction);
    m_pDestination = &m_pSession->GetSocket(1 - direction);
    return 0;
}

int CSkipSession::SendPacket() {
    if (!m_pSource || !m_pDestination) return -3;
    if (m_pSource->GetDataSize() == 0) {
        int r = m_pSource->ReceiveBuffer();
        if (r != 0 && r != -1) return -11; // -1: the source closed; forward what is there
    }
    KXLOG(Info, "Skipping %lu byte(s) data", static_cast<unsigned long>(m_pSource->GetDataSize()));
    if (m_pSource->ForwardTo(*m_pDestination, m_pSource->GetDataSize()) != 0) return -11;
    if (m_pDestination->HasBufferedData()) {
        int r = m_pDestination->Flush();
        if (r != 0) {
            KXLOG(Error, "Failed to flush send buffer: %d", r);
            return -11;
        }
    }
    return 0;
}
