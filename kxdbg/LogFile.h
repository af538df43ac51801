// One log file opened for appending, with a buffer of its own, written through the system's file
// calls rather than the C library's streams: at process exit on Windows the run-time library
// closes its streams before the libraries' own clean-up runs, and what a stream still held for
// the file would be lost there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "KxPlatform.h"

namespace KxDbg {

class LogFile {
public:
    static constexpr size_t kBufferSize = 8192;

    LogFile() = default;
    ~LogFile(); // Close
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (creating it when missing) path for appending; false when it cannot be opened.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const;
    // Buffers data; writes the buffer out when it fills. False when a write failed.
    bool Write(const char* data, size_t size);
    // Writes out what the buffer holds; false when that failed (the bytes are dropped then).
    bool Flush();
    bool HasPending() const { return !m_buffer.empty(); }
    // Flushes and closes; nothing happens when no file is open.
    void Close();

private:
    bool WriteOut(const char* data, size_t size);

#if defined(_WIN32)
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
    std::vector<char> m_buffer;
};

} // namespace KxDbg
