#pragma once

#include <list>

#include "KxCriticalSection.h"

class CProxySession;

// The sessions running at this moment, oldest first, so that all of them can be closed on request.
// Points at sessions without owning them; each connection thread adds its session before running
// it and removes it after it ended.
class CSessionManager {
public:
    CSessionManager();
    virtual ~CSessionManager();
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

    void AddSession(CProxySession* pSession);
    // Removes every entry equal to pSession; an unknown pointer changes nothing.
    void RemoveSession(CProxySession* pSession);
    // Closes the first registered session every 100 ms until every session has been removed by
    // its own thread. No time limit. Must not be called from a session's own thread.
    void DisconnectAll();

    size_t GetSessionCount();

private:
    CKxCriticalSection m_lock;
    std::list<CProxySession*> m_sessions;
};
