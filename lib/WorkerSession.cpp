#include "WorkerSession.h"

#include "DebugLog.h"

CWorkerSession::CWorkerSession() : m_pSession(nullptr) {}

CWorkerSession::~CWorkerSession() {}

int CWorkerSession::SetSession(CBufferedSession* pSession) {
    if (!pSession) {
        KXLOG(Error, "pSession is NULL");
        return -3;
    }
    m_pSession = pSession;
    return 0;
}
