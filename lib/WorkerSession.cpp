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

bool CWorkerSession::HasMore(KxSide side) { return m_pSession && m_pSession->GetSocket(side).GetDataSize() != 0; }
