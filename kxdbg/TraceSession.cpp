#include "TraceSession.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "LogFileName.h"
#include "TraceFlusher.h"
#include "TraceResult.h"
#include "Utf8Text.h"

namespace KxDbg {

TraceSession::TraceSession(const TraceSettings& settings, std::u16string folder, unsigned long processId)
    : m_settings(settings), m_folder(std::move(folder)), m_processId(processId) {
    TraceFlusher::Instance().Add(this);
}

TraceSession::~TraceSession() {
    TraceFlusher::Instance().Remove(this);
    Close();
}

void TraceSession::FlushLocked() {
    if (m_file.HasPending() && !m_file.Flush()) {
        // The next text starts over with a fresh open.
        m_file.Close();
        m_path.clear();
    }
    m_lastFlush = std::chrono::steady_clock::now();
}

void TraceSession::FlushIfPending() {
    std::lock_guard<std::mutex> lock(m_lock);
    FlushLocked();
}

void TraceSession::TryFlush() {
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    for (int i = 0; i < 100 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#if !defined(_WIN32)
    if (!lock.owns_lock())
        return;
#endif
    // On Windows the exit has ended every other thread: a lock still held has no owner any more.
    FlushLocked();
}

void TraceSession::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_file.Close();
    m_path.clear();
}

std::u16string TraceSession::CurrentPath() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_path;
}

int32_t TraceSession::OpenFor(const SYSTEMTIME& time, uint64_t unitKey) {
    m_file.Close();
    m_path.clear();

    const std::filesystem::path folder(m_folder);
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec); // an existing folder is no error; open decides
    const std::filesystem::path path =
        folder / std::filesystem::path(LogFileName::Compose(m_settings, m_processId, time));
    // Append: a restarted process continues the file of the same day or hour.
    if (!m_file.Open(path))
        return kTraceCannotOpen;
    m_path = path.u16string();
    m_unitKey = unitKey;
    return kTraceOk;
}

int32_t TraceSession::Trace(const SYSTEMTIME& time, const char16_t* text) {
    if (text == nullptr || !LogFileName::IsPlausible(time))
        return kTraceBadArgument;

    // Convert outside the lock so that concurrent callers only queue for the write itself.
    std::string utf8;
    Utf8Text::AppendUtf16(utf8, text);

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_settings.bDebugger)
        CopyToDebugger(text, utf8);

    const uint64_t key = LogFileName::UnitKey(m_settings.unit, time);
    if (!m_file.IsOpen() || key != m_unitKey) {
        const int32_t opened = OpenFor(time, key);
        if (opened != kTraceOk)
            return opened;
    }
    // Without "Robust" the buffer is written out when full; the flusher thread and this check see
    // to it that nothing waits there for much more than a second.
    bool written = m_file.Write(utf8.data(), utf8.size());
    if (written && (m_settings.bRobust || std::chrono::steady_clock::now() - m_lastFlush >=
                                              std::chrono::milliseconds(TraceFlusher::kIntervalMs))) {
        written = m_file.Flush();
        m_lastFlush = std::chrono::steady_clock::now();
    }
    if (!written) {
        // Drop the broken file; the next text starts over with a fresh open.
        m_file.Close();
        m_path.clear();
        return kTraceWriteFailed;
    }
    return kTraceOk;
}

void TraceSession::CopyToDebugger(const char16_t* text, const std::string& utf8) {
    // The debugger channel exists only on Windows; stderr is its stand-in elsewhere.
#if defined(_WIN32)
    (void)utf8;
    const std::wstring wide(text, text + std::char_traits<char16_t>::length(text));
    OutputDebugStringW(wide.c_str());
#else
    (void)text;
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
#endif
}

} // namespace KxDbg
