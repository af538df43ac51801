// One trace session: the log file of the current day (or hour) and its lock.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "TraceSettings.h"

namespace KxDbg {

class TraceSession {
public:
    // settings: a validated copy; folder: the resolved log folder; processId: goes into the name
    // when "LogProcess" asks for it. Opens nothing yet: the first text opens its file.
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

    // The full path of the file the last text went to; empty when none is open.
    std::u16string CurrentPath();

private:
    int32_t OpenFor(const SYSTEMTIME& time, uint64_t unitKey);
    void CopyToDebugger(const char16_t* text, const std::string& utf8);

    std::mutex m_lock; // one text at a time reaches the file and the debugger, whole
    const TraceSettings m_settings;
    const std::u16string m_folder;
    const unsigned long m_processId;
    std::ofstream m_file;
    std::u16string m_path;
    uint64_t m_unitKey = 0;
};

} // namespace KxDbg
