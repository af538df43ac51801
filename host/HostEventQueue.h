// Commands for the host's control thread, posted from the stdin reader, the signal watcher or a
// console control handler. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

enum class HostEvent { Quit, Disconnect, Reload, Stats };

class HostEventQueue {
public:
    void Post(HostEvent event);
    // Blocks until an event is posted and returns the oldest one.
    HostEvent Wait();
    // Like Wait, for at most milliseconds; false when nothing came.
    bool WaitFor(unsigned milliseconds, HostEvent& event);

private:
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<HostEvent> m_events;
};
