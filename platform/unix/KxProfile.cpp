#include "KxProfile.h"
#include "KxKernel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serialises the read-modify-replace cycle of concurrent writers within the process.
std::mutex g_profileLock;

struct Line {
    enum Kind { Blank, Comment, Section, Entry, Other } kind; // Other: text without '='
    std::string raw;                                          // the line as stored, without its ending
    std::string eol;                                          // "\n", "\r\n" or "" for a last line without one
    std::string name;                                         // section or key name, trimmed
    std::string value;                                        // entry value, trimmed, quotes kept
};

struct Profile {
    std::vector<Line> lines;
    std::string eol = "\n"; // ending for lines we add: the file's own style
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

Line Classify(const std::string& raw, const std::string& eol) {
    Line line{Line::Blank, raw, eol, std::string(), std::string()};
    const std::string text = Trim(raw);
    if (text.empty())
        return line;
    if (text[0] == ';') {
        line.kind = Line::Comment;
    } else if (text[0] == '[') {
        line.kind = Line::Section;
        const size_t close = text.find(']');
        line.name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        // A line without '=' names no key: Windows neither finds nor lists it.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            line.kind = Line::Other;
            return line;
        }
        line.kind = Line::Entry;
        line.name = Trim(text.substr(0, equals));
        line.value = Trim(text.substr(equals + 1));
    }
    return line;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// A missing file is an empty profile; false only when the file exists and cannot be read.
bool Load(const char* path, Profile& profile, DWORD& error) {
    profile = Profile();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        struct stat info;
        if (stat(path, &info) == 0) {
            error = ERROR_ACCESS_DENIED;
            return false;
        }
        return true;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    bool styleKnown = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string eol = "\n";
        if (end == std::string::npos) {
            end = text.size();
            eol.clear();
        }
        size_t contentEnd = end;
        if (contentEnd > start && text[contentEnd - 1] == '\r') {
            --contentEnd;
            eol = eol.empty() ? "\r" : "\r\n";
        }
        if (!styleKnown && !eol.empty()) {
            profile.eol = eol == "\r" ? "\r\n" : eol;
            styleKnown = true;
        }
        profile.lines.push_back(Classify(text.substr(start, contentEnd - start), eol));
        start = end + 1;
    }
    return true;
}

// Index of the first section header with that name, or npos.
size_t FindSection(const Profile& profile, const char* section) {
    const std::string wanted = Trim(section);
    for (size_t i = 0; i < profile.lines.size(); ++i)
        if (profile.lines[i].kind == Line::Section && strcasecmp(profile.lines[i].name.c_str(), wanted.c_str()) == 0)
            return i;
    return std::string::npos;
}

// One past the last line of the section that starts at header.
size_t SectionEnd(const Profile& profile, size_t header) {
    size_t i = header + 1;
    while (i < profile.lines.size() && profile.lines[i].kind != Line::Section)
        ++i;
    return i;
}

size_t FindKey(const Profile& profile, size_t header, const char* key) {
    const std::string wanted = Trim(key);
    const size_t end = SectionEnd(profile, header);
    for (size_t i = header + 1; i < end; ++i)
        if (profile.lines[i].kind == Line::Entry && strcasecmp(profile.lines[i].name.c_str(), wanted.c_str()) == 0)
            return i;
    return std::string::npos;
}

std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

bool LookUp(const char* section, const char* key, const char* path, std::string& value) {
    Profile profile;
    DWORD error = 0;
    if (!path || !Load(path, profile, error))
        return false;
    const size_t header = FindSection(profile, section);
    if (header == std::string::npos)
        return false;
    const size_t entry = FindKey(profile, header, key);
    if (entry == std::string::npos)
        return false;
    value = Unquote(profile.lines[entry].value);
    return true;
}

DWORD CopyText(const std::string& text, LPSTR out, DWORD size) {
    const size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return static_cast<DWORD>(count);
}

// names: each name followed by its zero; the list gets one more zero at the end.
DWORD CopyList(const std::string& names, LPSTR out, DWORD size) {
    if (names.size() + 1 <= size) {
        std::memcpy(out, names.data(), names.size());
        out[names.size()] = '\0';
        if (names.empty() && size >= 2)
            out[1] = '\0';
        return static_cast<DWORD>(names.size());
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, names.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

DWORD UmaskOfProcess() {
    // Reading the mask through umask() would change it for a moment for every thread of the host.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<DWORD>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Writes the whole profile to a temporary file beside the target and renames it over the target,
// so that readers and a crash see either the old or the new file, never a part.
bool Store(const char* path, const Profile& profile, DWORD& error) {
    std::string target = path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        target = resolved; // replace a link's target, not the link
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    const mode_t mode = exists ? (info.st_mode & 07777) : static_cast<mode_t>(0666 & ~UmaskOfProcess());

    std::string text;
    for (const Line& line : profile.lines)
        text += line.raw + (line.eol.empty() ? profile.eol : line.eol);

    std::vector<char> temporary(target.begin(), target.end());
    const char suffix[] = ".tmpXXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof(suffix));
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    bool ok = true;
    size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<size_t>(n);
    }
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temporary.data(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temporary.data());
        error = ErrorFromErrno(savedErrno);
    }
    return ok;
}

UINT ParseInteger(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    unsigned base = 10;
    if (pos + 1 < text.size() && text[pos] == '0') {
        // The prefixes are lower case only, as in the Windows call ("0X10" reads as 0).
        const char marker = text[pos + 1];
        if (marker == 'x')
            base = 16;
        else if (marker == 'o')
            base = 8;
        else if (marker == 'b')
            base = 2;
        if (base != 10)
            pos += 2;
    }
    uint32_t value = 0; // wraps on overflow, as the Windows call does
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    return negative ? static_cast<UINT>(0u - value) : static_cast<UINT>(value);
}

} // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                      DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_profileLock);
    Profile profile;
    DWORD error = 0;
    const bool loaded = lpFileName && Load(lpFileName, profile, error);

    std::string fallback = lpDefault ? lpDefault : "";
    while (!fallback.empty() && IsBlank(fallback.back()))
        fallback.pop_back();

    if (!lpAppName) {
        std::string names;
        for (const Line& line : profile.lines)
            if (line.kind == Line::Section)
                names += line.name + '\0';
        return CopyList(names, lpReturnedString, nSize);
    }
    const size_t header = loaded ? FindSection(profile, lpAppName) : std::string::npos;
    if (!lpKeyName) {
        // The key list of a missing section is the default, like a missing value.
        if (header == std::string::npos)
            return CopyText(fallback, lpReturnedString, nSize);
        std::string names;
        const size_t end = SectionEnd(profile, header);
        for (size_t i = header + 1; i < end; ++i)
            if (profile.lines[i].kind == Line::Entry)
                names += profile.lines[i].name + '\0';
        return CopyList(names, lpReturnedString, nSize);
    }
    if (header != std::string::npos) {
        const size_t entry = FindKey(profile, header, lpKeyName);
        if (entry != std::string::npos)
            return CopyText(Unquote(profile.lines[entry].value), lpReturnedString, nSize);
    }
    return CopyText(fallback, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    std::string value;
    {
        std::lock_guard<std::mutex> lock(g_profileLock);
        if (!LookUp(lpAppName, lpKeyName, lpFileName, value) || value.empty())
            return static_cast<UINT>(nDefault);
    }
    return ParseInteger(value);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    // Every write already reached the file; there is no cache to flush.
    if (!lpAppName && !lpKeyName && !lpString)
        return TRUE;
    if (!lpAppName || !lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_profileLock);
    Profile profile;
    DWORD error = 0;
    if (!Load(lpFileName, profile, error)) {
        SetLastError(error);
        return FALSE;
    }
    std::vector<Line>& lines = profile.lines;
    const size_t header = FindSection(profile, lpAppName);

    if (!lpKeyName || !lpString) {
        if (header == std::string::npos)
            return TRUE;
        if (!lpKeyName) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(profile, header)));
        } else {
            const size_t entry = FindKey(profile, header, lpKeyName);
            if (entry == std::string::npos)
                return TRUE;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(entry));
        }
    } else {
        const std::string key = Trim(lpKeyName);
        const std::string value = lpString;
        if (header == std::string::npos) {
            lines.push_back(Classify("[" + Trim(lpAppName) + "]", profile.eol));
            lines.push_back(Classify(key + "=" + value, profile.eol));
        } else {
            const size_t entry = FindKey(profile, header, lpKeyName);
            if (entry != std::string::npos) {
                // Keep the key's spelling and the line's own ending.
                lines[entry] = Classify(lines[entry].name + "=" + value, lines[entry].eol);
            } else {
                // After the section's last non-blank line, so blank separators stay below it.
                size_t at = SectionEnd(profile, header);
                while (at > header + 1 && lines[at - 1].kind == Line::Blank)
                    --at;
                if (at > 0 && lines[at - 1].eol.empty())
                    lines[at - 1].eol = profile.eol;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Classify(key + "=" + value, profile.eol));
            }
        }
    }
    if (!lines.empty() && lines.back().eol.empty())
        lines.back().eol = profile.eol;
    if (!Store(lpFileName, profile, error)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
