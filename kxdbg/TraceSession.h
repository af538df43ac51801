// One trace session: the log file of the current day (or hour) and its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "LogFile.h"
#include "TraceSettings.h"

namespace KxDbg {

class TraceSession {
public:
    // settings: a validated copy; folder: the resolved log folder; processId: goes into the name
    // when "LogProcess" asks for it. Opens nothing yet: the first text opens its file. Registers
    // with the flusher, so that without "Robust" a text is on disk within about a second.
    TraceSession(const TraceSettings& settings, std::u16string folder, unsigned long processId);
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // Writes `text` (complete CR LF lines, zero-terminated UTF-16) as UTF-8 to the file of the
    // day or hour of `time`, switching files when that changes. Any thread. Returns a TraceResult;
    // after a failure the next text tries to open the file again.
    int32_t Trace(const SYSTEMTIME& time, const char16_t* text);

    // Flushes and closes the current file. A later Trace opens it again.
    void Close();

    // Writes out what the file's buffer holds, if anything (the flusher's call).
    void FlushIfPending();
    // The same at process exit: waits for the lock briefly, then gives up (on Windows, where the
    // exit has ended every other thread, it flushes without the lock).
    void TryFlush();

    // The full path of the file the last text went to; empty when none is open.
    std::u16string CurrentPath();

private:
    int32_t OpenFor(const SYSTEMTIME& time, uint64_t unitKey);
    // With m_lock held.
    void FlushLocked();
    void CopyToDebugger(const char16_t* text, const std::string& utf8);

    std::mutex m_lock; // one text at a time reaches the file and the debugger, whole
    const TraceSettings m_settings;
    const std::u16string m_folder;
    const unsigned long m_processId;
    LogFile m_file;
    std::u16string m_path;
    uint64_t m_unitKey = 0;
    std::chrono::steady_clock::time_point m_lastFlush = std::chrono::steady_clock::now();
};

} // namespace KxDbg
