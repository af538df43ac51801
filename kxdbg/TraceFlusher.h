// The library's one flushing thread: files of sessions without "Robust" reach the disk at least
// once a second, also when no further text comes, and at process exit (a host that unloads the
// library or ends without KxDbgUninitialize loses nothing it handed over).
#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace KxDbg {

class TraceSession;

class TraceFlusher {
public:
    // The process's instance. Never destroyed: its thread may still run while the process ends.
    static TraceFlusher& Instance();

    // Registers a live session. The first one starts the thread, which from then on keeps the
    // library loaded until the process ends (its code must not be unmapped under the thread).
    void Add(TraceSession* session);
    // Unregisters; when it returns the thread no longer touches session.
    void Remove(TraceSession* session);
    // Process exit: flushes every registered session without waiting on a lock for long (on
    // Windows a thread ended by the exit may have held one).
    void FlushAllAtExit();

    static constexpr int kIntervalMs = 1000;

private:
    TraceFlusher() = default;
    void Run();
    // Keeps the library mapped for as long as the process lives.
    static void PinLibrary();

    std::mutex m_lock; // guards m_sessions; held while the thread flushes them
    std::vector<TraceSession*> m_sessions;
    std::thread m_thread;
};

} // namespace KxDbg
