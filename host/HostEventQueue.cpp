#include "HostEventQueue.h"

void HostEventQueue::Post(HostEvent event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(event);
    m_posted.notify_one();
}

HostEvent HostEventQueue::Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_posted.wait(guard, [this] { return !m_events.empty(); });
    HostEvent event = m_events.front();
    m_events.pop_front();
    return event;
}

bool HostEventQueue::WaitFor(unsigned milliseconds, HostEvent& event) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_posted.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !m_events.empty(); }))
        return false;
    event = m_events.front();
    m_events.pop_front();
    return true;
}
