#include "SessionManager.h"

#include <algorithm>
#include <new>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "ProxySession.h"

CSessionManager::CSessionManager() {}

CSessionManager::~CSessionManager() {}

void CSessionManager::AddSession(CProxySession* pSession) {
    KxpxSingleLock lock(m_lock);
    try {
        m_sessions.push_back(pSession);
    } catch (const std::bad_alloc&) {
        // The session still runs; it only cannot be reached by a disconnect-all.
        KXLOG(Error, "[CSessionManager] No memory to register session %p", static_cast<void*>(pSession));
    }
}

void CSessionManager::RemoveSession(CProxySession* pSession) {
    m_lock.Lock();
    m_sessions.remove(pSession);
    m_lock.Unlock();
}

size_t CSessionManager::GetSessionCount() {
    KxpxSingleLock lock(m_lock);
    return m_sessions.size();
}

void CSessionManager::DisconnectAll() {
    for (;;) {
        m_lock.Lock();
        if (m_sessions.empty()) {
            m_lock.Unlock();
            return;
        }
        // Held across CloseSession, so the session's thread cannot remove and destroy it meanwhile.
        m_sessions.front()->CloseSession();
        m_lock.Unlock();
        Sleep(100);
    }
}
