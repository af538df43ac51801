#include "SessionManager.h"

#include <mutex>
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
    bool removed;
    {
        KxpxSingleLock lock(m_lock);
        const size_t before = m_sessions.size();
        m_sessions.remove_if([pSession](const Entry& e) { return e.pSession == pSession; });
        removed = m_sessions.size() != before;
    }
    if (removed)
        m_changed.notify_all();
}

size_t CSessionManager::GetSessionCount() {
    KxpxSingleLock lock(m_lock);
    return m_sessions.size();
}

void CSessionManager::DisconnectAll() {
    LockAdapter adapter{m_lock};
    std::unique_lock<LockAdapter> lock(adapter);
    uint64_t closedUpTo = 0;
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
}
