#include "WorkerSession.h"

#include "BufferedSession.h"
#include "DebugLog.h"

CWorkerSession::CWorkerSession() : m_pSession(nullptr) {}

CWorkerSession::~CWorkerSession() {}

KxResult CWorkerSession::SetSession(CBufferedSession* pSession) {
    if (!pSession) {
        KXLOG(Error, "pSession is NULL");
        return KX_ERR_NULL_SESSION;
    }
    m_pSession = pSession;
    return KX_OK;
}

bool CWorkerSession::HasMore(int direction) {
    return m_pSession && (direction == 0 || direction == 1) && m_pSession->GetSocket(direction).GetDataSize() != 0;
}
