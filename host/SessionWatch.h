// The timeouts the module does not keep itself: an upstream connect that gets no answer within
// the connect timeout, and a session on which no data moved either way for the idle timeout (as
// a balancer's "timeout connect" and "timeout client"/"timeout server"). One thread for all
// sessions, sleeping until the next deadline. It acts on the host's own handles of a session's
// connections (HostPlatform::BytesHandle): shutting one down wakes the module's thread, which
// ends the session as after a peer's reset. Where the system gives no such handles (Windows) it
// watches nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "KxPlatform.h"

class SessionWatch {
public:
    // What the watch did to a session.
    enum class Outcome { None, ConnectTimedOut, IdleTimedOut };

    // Milliseconds each; 0 turns that timeout off.
    SessionWatch(uint32_t connectTimeoutMs, uint32_t idleTimeoutMs);
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    uint32_t ConnectTimeoutMs() const { return m_nConnectMs; }
    uint32_t IdleTimeoutMs() const { return m_nIdleMs; }

    // A session starts; client: the host's handle on its client connection (INVALID_SOCKET: not
    // watched), which must stay open until Forget.
    void Watch(uint32_t connection, SOCKET client);
    // The session's upstream socket is about to connect; upstream: the host's handle on it, open
    // until Forget or the next Connecting (which replaces it).
    void Connecting(uint32_t connection, SOCKET upstream);
    // The session is over: the watch lets go of its handles (they may be closed once this
    // returns) and tells what it did.
    Outcome Forget(uint32_t connection);

private:
    typedef std::chrono::steady_clock Clock;
    struct Entry {
        SOCKET client = INVALID_SOCKET;
        SOCKET upstream = INVALID_SOCKET;
        bool bConnecting = false; // due is the connect's deadline
        Outcome outcome = Outcome::None;
        Clock::time_point due; // when Check looks at it next
    };

    void Run();
    // Looks at an entry that is due at now: gives up a connect past its deadline, ends a session
    // idle too long. Returns when it is due again (Clock::time_point::max(): never).
    Clock::time_point Check(Entry& entry, Clock::time_point now);
    bool Active() const { return m_nConnectMs != 0 || m_nIdleMs != 0; }

    const uint32_t m_nConnectMs;
    const uint32_t m_nIdleMs;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, Entry> m_entries;
    bool m_bStopping = false;
    std::thread m_thread;
};
