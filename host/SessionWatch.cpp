#include "SessionWatch.h"

#include "HostPlatform.h"

SessionWatch::SessionWatch(uint32_t connectTimeoutMs, uint32_t idleTimeoutMs)
    : m_nConnectMs(connectTimeoutMs), m_nIdleMs(idleTimeoutMs) {
    if (Active() && HostPlatform::BytesMeasured())
        m_thread = std::thread(&SessionWatch::Run, this);
}

SessionWatch::~SessionWatch() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SessionWatch::Watch(uint32_t connection, SOCKET client) {
    if (!m_thread.joinable())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry& entry = m_entries[connection];
    entry.client = client;
    entry.due = m_nIdleMs != 0 ? Clock::now() + std::chrono::milliseconds(m_nIdleMs) : Clock::time_point::max();
    m_changed.notify_all();
}

void SessionWatch::Connecting(uint32_t connection, SOCKET upstream) {
    if (!m_thread.joinable())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry& entry = m_entries[connection];
    entry.upstream = upstream;
    entry.bConnecting = m_nConnectMs != 0 && upstream != INVALID_SOCKET;
    if (entry.bConnecting)
        entry.due = Clock::now() + std::chrono::milliseconds(m_nConnectMs);
    m_changed.notify_all();
}

SessionWatch::Outcome SessionWatch::Forget(uint32_t connection) {
    if (!m_thread.joinable())
        return Outcome::None;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(connection);
    if (it == m_entries.end())
        return Outcome::None;
    const Outcome outcome = it->second.outcome;
    m_entries.erase(it);
    return outcome;
}

SessionWatch::Clock::time_point SessionWatch::Check(Entry& entry, Clock::time_point now) {
    if (entry.outcome != Outcome::None)
        return Clock::time_point::max();
    if (entry.bConnecting) {
        // Looked at when the deadline came: a connect still without an answer is given up.
        entry.bConnecting = false;
        const HostPlatform::ConnectState state = HostPlatform::ConnectOutcome(entry.upstream);
        if (state != HostPlatform::ConnectState::Connected && state != HostPlatform::ConnectState::Refused) {
            entry.outcome = Outcome::ConnectTimedOut;
            HostPlatform::Interrupt(entry.upstream);
            return Clock::time_point::max();
        }
    }
    if (m_nIdleMs == 0 || entry.client == INVALID_SOCKET)
        return Clock::time_point::max();
    uint64_t idle = 0;
    uint64_t upstreamIdle = 0;
    if (!HostPlatform::IdleMilliseconds(entry.client, idle))
        return Clock::time_point::max();
    if (entry.upstream != INVALID_SOCKET && HostPlatform::IdleMilliseconds(entry.upstream, upstreamIdle) &&
        upstreamIdle < idle)
        idle = upstreamIdle;
    if (idle >= m_nIdleMs) {
        entry.outcome = Outcome::IdleTimedOut;
        HostPlatform::Interrupt(entry.client);
        HostPlatform::Interrupt(entry.upstream);
        return Clock::time_point::max();
    }
    return now + std::chrono::milliseconds(m_nIdleMs - idle);
}

void SessionWatch::Run() {
    std::unique_lock<std::mutex> held(m_lock);
    while (!m_bStopping) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& item : m_entries) {
            Entry& entry = item.second;
            if (entry.due <= now)
                entry.due = Check(entry, now);
            if (entry.due < next)
                next = entry.due;
        }
        // Woken by a new entry too: its deadline may be the nearest.
        if (next == Clock::time_point::max())
            m_changed.wait(held);
        else
            m_changed.wait_until(held, next);
    }
}
