#include "TraceFlusher.h"

#include <algorithm>
#include <chrono>

#include "KxPlatform.h"
#include "TraceSession.h"

namespace KxDbg {

namespace {

// Runs FlushAllAtExit when the library's static objects are destroyed: at process exit (the
// library is pinned once a session existed, so never earlier while anything is pending).
struct ExitFlush {
    ~ExitFlush() { TraceFlusher::Instance().FlushAllAtExit(); }
} g_exitFlush;

} // namespace

TraceFlusher& TraceFlusher::Instance() {
    static TraceFlusher* instance = new TraceFlusher();
    return *instance;
}

void TraceFlusher::PinLibrary() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&TraceFlusher::PinLibrary), &self);
#else
    // The shared library is linked with -z nodelete: a dlclose never unmaps it.
#endif
}

void TraceFlusher::Add(TraceSession* session) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.push_back(session);
    if (!m_thread.joinable()) {
        PinLibrary();
        m_thread = std::thread(&TraceFlusher::Run, this);
    }
}

void TraceFlusher::Remove(TraceSession* session) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
}

void TraceFlusher::Run() {
    // Sleeps without holding m_lock: on Windows the process's exit ends this thread wherever it
    // is, and a lock it held then would stay held for the exit's own flush.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
        std::lock_guard<std::mutex> lock(m_lock);
        for (TraceSession* session : m_sessions)
            session->FlushIfPending();
    }
}

void TraceFlusher::FlushAllAtExit() {
    constexpr int kAttempts = 200; // 1 ms apart
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    for (int i = 0; i < kAttempts && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#if !defined(_WIN32)
    // Other threads still run during exit here: the holder lets go, or the flush is skipped.
    if (!lock.owns_lock())
        return;
#endif
    // On Windows every other thread has already been ended: a lock still held has no owner any
    // more, and nothing else touches the sessions.
    for (TraceSession* session : m_sessions)
        session->TryFlush();
}

} // namespace KxDbg
