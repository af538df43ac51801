/*
 * Turns a scan's record into one line of JSON and appends it to the verdict file. Write builds the
 * whole line before any lock is taken, then hands it to WriteLine, which appends it under m_lock.
 * Open, Reopen and WriteLine share the file handle, its path and m_bOpenLine under that lock, so
 * the file is never swapped in the middle of a line. Until an Open has succeeded, writing and
 * reopening return true and do nothing.
 */
#include "VerdictWriter.h"

#include <cerrno>
#include <cstring>

#include "HostPlatform.h"

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    // p must hold at least one byte, as the lead is read before n is checked. Leads 0xc0, 0xc1 and
    // those above 0xf4 give 0, since no well-formed sequence starts with them.
    unsigned char c = p[0];
    size_t len;
    uint32_t min;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0x80;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        // Six payload bits a byte: 0xc3 0xa9 gives 0x03, then 0xe9, which is é. 0xe0 0x80 0x80
        // gives 0, below its min of 0x800, and is refused.
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
    if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
        return 0;
    return len;
}

void AppendUnicodeEscape(std::string& out, unsigned value) {
    // Six characters and the terminator: callers pass one byte, so value is at most 0xff.
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

} // namespace

namespace {
void AppendJsonString(std::string& out, const std::string& bytes);
}

std::string VerdictWriter::JsonString(const std::string& bytes) {
    std::string out;
    AppendJsonString(out, bytes);
    return out;
}

namespace {

void AppendJsonString(std::string& out, const std::string& bytes) {
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    AppendUnicodeEscape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(p + i, n - i);
        if (len == 0) {
            AppendUnicodeEscape(out, c);
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    out += '"';
}

} // namespace

std::string VerdictWriter::FormatLine(const VerdictRecord& r) {
    std::string line;
    AppendLine(r, line);
    return line;
}

std::string VerdictWriter::TimeText(const SYSTEMTIME& t) {
    // Fits even if every WORD field is 65535: 35 digits, 7 separators and the terminator make 43.
    char text[48];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(t.wYear),
             static_cast<unsigned>(t.wMonth), static_cast<unsigned>(t.wDay), static_cast<unsigned>(t.wHour),
             static_cast<unsigned>(t.wMinute), static_cast<unsigned>(t.wSecond),
             static_cast<unsigned>(t.wMilliseconds));
    return text;
}

// Leaves the object open; the caller adds the other members and the closing brace.
void VerdictWriter::AppendHead(const SYSTEMTIME& t, uint32_t connection, std::string& line) {
    line += "{\"time\": \"" + TimeText(t) + "\", \"conn\": " + std::to_string(static_cast<unsigned long>(connection));
}

// Appends to line without clearing it, so Write's leading newline survives. r.charset must not be
// null, as it is turned into a std::string.
void VerdictWriter::AppendLine(const VerdictRecord& r, std::string& line) {
    char head[96];
    AppendHead(r.time, r.nConnection, line);
    line += ", \"to\": ";
    AppendJsonString(line, r.to);
    snprintf(head, sizeof head, ", \"length\": %lu", static_cast<unsigned long>(r.nLength));
    line += head;
    line += r.bBlocked ? ", \"verdict\": \"block\"" : ", \"verdict\": \"pass\"";
    line += ", \"rule\": ";
    if (r.rule.empty())
        line += "null";
    else
        AppendJsonString(line, r.rule);
    line += ", \"charset\": ";
    AppendJsonString(line, r.charset);
    line += r.bIdCut ? ", \"id_cut\": true}" : ", \"id_cut\": false}";
}

// Takes no lock, so no other thread may still be writing; m_file is kNoFile here when nothing was
// opened.
VerdictWriter::~VerdictWriter() { HostPlatform::CloseFile(m_file); }

bool VerdictWriter::Open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string reason;
    HostPlatform::FileHandle file = HostPlatform::OpenForAppending(path, reason);
    if (file == HostPlatform::kNoFile) {
        error = "cannot open verdict file " + path + ": " + reason;
        return false;
    }
    // Only now is the earlier file let go: a failed open above leaves handle and path as they
    // were.
    HostPlatform::CloseFile(m_file);
    m_file = file;
    m_strPath = path;
    m_bOpenLine = false;
    return true;
}

bool VerdictWriter::Reopen(std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file == HostPlatform::kNoFile)
        return true;
    // Opened before the old one is closed: a failure keeps the old file rather than none.
    std::string reason;
    HostPlatform::FileHandle file = HostPlatform::OpenForAppending(m_strPath, reason);
    if (file == HostPlatform::kNoFile) {
        error = "cannot reopen verdict file " + m_strPath + ": " + reason + "; still writing to the old one";
        return false;
    }
    HostPlatform::CloseFile(m_file);
    m_file = file;
    m_bOpenLine = false;
    return true;
}

bool VerdictWriter::Write(const VerdictRecord& record, std::string& error) {
    // One buffer per thread: a verdict costs no allocation once the thread has written one. The
    // line end before the line is there for a file left ending in a cut line.
    thread_local std::string line;
    line.assign(1, '\n');
    AppendLine(record, line);
    line += '\n';
    return WriteLine(line, error);
}

bool VerdictWriter::WriteConnectFailure(const SYSTEMTIME& time, uint32_t connection, const char* reason,
                                        std::string& error) {
    std::string line;
    AppendHead(time, connection, line);
    line += ", \"verdict\": \"connect_failed\", \"reason\": ";
    AppendJsonString(line, reason);
    line += "}\n";
    return WriteLine(line, error);
}

bool VerdictWriter::WriteLine(const std::string& line, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file == HostPlatform::kNoFile)
        return true;
    // Drops the newline Write puts in front, unless the file ends in a cut line, which that
    // newline then closes off.
    const size_t skip = m_bOpenLine ? 0 : 1;
    std::string reason;
    bool undone = true;
    if (!HostPlatform::AppendWhole(m_file, line.data() + skip, line.size() - skip, reason, undone)) {
        error = "cannot write verdict file " + m_strPath + ": " + reason;
        // An older cut line is still there even when this one was taken back, so a failure never
        // clears the flag; the next successful write does.
        m_bOpenLine = m_bOpenLine || !undone;
        return false;
    }
    m_bOpenLine = false;
    return true;
}
