#include "SessionManager.h"

#include <new>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "ProxySession.h"

CSessionManager::CSessionManager() : m_lastSerial(0) {}

CSessionManager::~CSessionManager() {}

void CSessionManager::AddSession(CProxySession* pSession) {
    {
        KxpxSingleLock lock(m_lock);
        try {
            m_sessions.push_back(Entry{pSession, ++m_lastSerial});
        } catch (const std::bad_alloc&) {
            // The session still runs; it only cannot be reached by a disconnect-all.
            KXLOG(Error, "[CSessionManager] No memory to register session %p", static_cast<void*>(pSession));
            return;
        }
    }
    m_changed.notify_all();
}

void CSessionManager::RemoveSession(CProxySession* pSession) {
    m_lock.Lock();
    const size_t before = m_sessions.size();
    m_sessions.remove_if([pSession](const Entry& e) { return e.pSession == pSession; });
    const bool removed = m_sessions.size() != before;
    m_lock.Unlock();
    if (removed)
        m_changed.notify_all();
}

size_t CSessionManager::GetSessionCount() {
    KxpxSingleLock lock(m_lock);
    return m_sessions.size();
}

void CSessionManager::DisconnectAll() {
    LockAdapter lock{m_lock};
    uint64_t closedUpTo = 0;
    m_lock.Lock();
    while (!m_sessions.empty()) {
        // Held across CloseSession, so no session's thread can remove and destroy it meanwhile.
        // Closing does not wait for the session's thread, so one pass closes all of them at once.
        uint64_t newest = closedUpTo;
        for (const Entry& e : m_sessions) {
            if (e.serial <= closedUpTo)
                continue;
            e.pSession->CloseSession();
            if (e.serial > newest)
                newest = e.serial;
        }
        closedUpTo = newest;
        // Releases m_lock while asleep; every removal and every new session wakes the loop.
        m_changed.wait(lock);
    }
    m_lock.Unlock();
}
