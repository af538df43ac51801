#include "LogFile.h"

#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace KxDbg {

LogFile::~LogFile() { Close(); }

bool LogFile::IsOpen() const {
#if defined(_WIN32)
    return m_handle != INVALID_HANDLE_VALUE;
#else
    return m_fd >= 0;
#endif
}

bool LogFile::Open(const std::filesystem::path& path) {
    Close();
#if defined(_WIN32)
    // FILE_APPEND_DATA alone: every write goes to the end, also with other writers of the file.
    m_handle =
        CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
    m_buffer.reserve(kBufferSize);
    return IsOpen();
}

bool LogFile::WriteOut(const char* data, size_t size) {
    while (size > 0) {
#if defined(_WIN32)
        DWORD written = 0;
        if (!WriteFile(m_handle, data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
            return false;
#else
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
#endif
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool LogFile::Flush() {
    if (m_buffer.empty() || !IsOpen())
        return true;
    const bool ok = WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

bool LogFile::Write(const char* data, size_t size) {
    if (!IsOpen())
        return false;
    if (m_buffer.size() + size > kBufferSize && !Flush())
        return false;
    if (size >= kBufferSize)
        return WriteOut(data, size);
    m_buffer.insert(m_buffer.end(), data, data + size);
    return true;
}

void LogFile::Close() {
    if (!IsOpen())
        return;
    Flush();
#if defined(_WIN32)
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
#else
    ::close(m_fd);
    m_fd = -1;
#endif
    m_buffer.clear();
}

} // namespace KxDbg
