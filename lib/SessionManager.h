#pragma once

#include <condition_variable>
#include <cstdint>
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
    // Closes every registered session at once (oldest first), then sleeps until the registry
    // changes: sessions added meanwhile are closed in their turn, each entry once per call. Returns
    // when every session has been removed by its own thread; no time limit. Must not be called
    // from a session's own thread, nor with m_lock held.
    void DisconnectAll();

    size_t GetSessionCount();

private:
    // One registration; the serial tells the entries a running DisconnectAll has not closed yet
    // (a pointer alone cannot: a new session may reuse a destroyed one's address).
    struct Entry {
        CProxySession* pSession;
        uint64_t serial;
    };
    // Lets the condition variable release and retake m_lock.
    struct LockAdapter {
        CKxCriticalSection& cs;
        void lock() { cs.Lock(); }
        void unlock() { cs.Unlock(); }
    };

    CKxCriticalSection m_lock;
    std::list<Entry> m_sessions;
    uint64_t m_lastSerial;
    // Signalled on every add and removal; DisconnectAll waits on it instead of polling.
    std::condition_variable_any m_changed;
};
