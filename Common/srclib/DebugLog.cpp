#include "DebugLog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "KxComn_IniFile.h"
#include "KxComn_SingleLock.h"
#include "KxComn_StorageException.h"
#include "KxComn_String.h"
#include "Utility.h"

namespace KxCommon {

namespace {

using Synchronize::SingleLock;

struct LevelName {
    uint32_t level;
    const char* name;
    const wchar_t* wideName;
};

const LevelName kLevelNames[] = {
    {static_cast<uint32_t>(LogLevel::Trace), ".w.", L".w."},
    {static_cast<uint32_t>(LogLevel::Info), "@@@", L"@@@"},
    {static_cast<uint32_t>(LogLevel::Error), "!!!", L"!!!"},
};
const LevelName kUnknownLevel = {0, "???", L"???"};

const LevelName& NameOf(LogLevel level) {
    for (const LevelName& entry : kLevelNames)
        if (entry.level == static_cast<uint32_t>(level))
            return entry;
    return kUnknownLevel;
}

constexpr const char* kFormatErrorText = "(debug log error)";
constexpr const wchar_t* kFormatErrorTextW = L"(debug log error)";
constexpr unsigned long kDumpLimit = 1800;
constexpr int32_t kDefaultLevelMask = static_cast<int32_t>(LogLevel::Error);

// The three buffer sizes a message or line piece may take; a text longer than the last is dropped.
constexpr size_t kAttemptSizes[] = {256, 1024, 4096};

enum class Fit { Ok, TooLong, Error };

// Narrow: C99 vsnprintf reports a text that does not fit by its full length (>= size) and a
// formatting error by a negative result, so the two are told apart directly.
Fit FormatBounded(std::string& out, const char* format, va_list args) {
    out.clear();
    if (format == nullptr)
        return Fit::Error;
    std::vector<char> buffer;
    for (size_t size : kAttemptSizes) {
        buffer.assign(size, '\0');
        va_list attempt;
        va_copy(attempt, args);
        const int length = vsnprintf(buffer.data(), size, format, attempt);
        va_end(attempt);
        if (length < 0)
            return Fit::Error;
        if (static_cast<size_t>(length) < size) {
            out.assign(buffer.data(), static_cast<size_t>(length));
            return Fit::Ok;
        }
    }
    return Fit::TooLong;
}

// Wide: C99 vswprintf returns -1 both for a too-small buffer and for a formatting error (some
// run-time libraries return the full length instead, which reads as "too small"). The error sets
// errno to EILSEQ (a narrow argument that is no text in the locale) or EINVAL (a bad conversion);
// a buffer that is merely too small leaves it alone (or sets EOVERFLOW), so any length of text
// reads as too long, never as an error.
Fit FormatBounded(std::wstring& out, const wchar_t* format, va_list args) {
    out.clear();
    if (format == nullptr)
        return Fit::Error;
    std::vector<wchar_t> buffer;
    for (size_t size : kAttemptSizes) {
        buffer.assign(size, L'\0');
        va_list copy;
        va_copy(copy, args);
        errno = 0;
        const int length = vswprintf(buffer.data(), size, format, copy);
        const int error = errno;
        va_end(copy);
        if (length >= 0 && static_cast<size_t>(length) < size) {
            out.assign(buffer.data(), static_cast<size_t>(length));
            return Fit::Ok;
        }
        if (length < 0 && (error == EILSEQ || error == EINVAL))
            return Fit::Error;
    }
    return Fit::TooLong;
}

// The caller's message, or errorText when the format cannot be used.
template <typename Char>
std::basic_string<Char> MessageText(const Char* fmt, va_list args, const Char* errorText) {
    std::basic_string<Char> message;
    if (FormatBounded(message, fmt, args) == Fit::Error)
        message = errorText;
    return message;
}

// Appends one formatted line piece; a piece too long for the largest buffer is left out.
template <typename Char>
bool AppendPiece(std::basic_string<Char>& line, const Char* format, ...) {
    std::basic_string<Char> piece;
    va_list args;
    va_start(args, format);
    const Fit fit = FormatBounded(piece, format, args);
    va_end(args);
    if (fit == Fit::Error)
        return false;
    line += piece;
    return true;
}

// The file-name part of a source path: what follows the last '/' or '\'.
template <typename Char>
const Char* FileNamePart(const Char* path) {
    static const Char kEmpty[] = {0};
    if (path == nullptr)
        return kEmpty;
    const Char* name = path;
    for (const Char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

bool ComposeLine(std::string& line, const SYSTEMTIME& time, const LevelName& level, const std::string& module,
                 const std::string& message, const char* fileName, unsigned long lineNumber) {
    line.clear();
    if (!AppendPiece(line, "%02d/%02d/%04d %02d:%02d:%02d.%03d", time.wDay, time.wMonth, time.wYear, time.wHour,
                     time.wMinute, time.wSecond, time.wMilliseconds))
        return false;
    if (!AppendPiece(line, " %04x:%04x %3s <%s> ", static_cast<unsigned>(GetCurrentProcessId()),
                     static_cast<unsigned>(GetCurrentThreadId()), level.name, module.c_str()))
        return false;
    line += message;
    return AppendPiece(line, " - %s(%lu)\r\n", fileName, lineNumber);
}

bool ComposeLine(std::wstring& line, const SYSTEMTIME& time, const LevelName& level, const std::wstring& module,
                 const std::wstring& message, const wchar_t* fileName, unsigned long lineNumber) {
    line.clear();
    if (!AppendPiece(line, L"%02d/%02d/%04d %02d:%02d:%02d.%03d", time.wDay, time.wMonth, time.wYear, time.wHour,
                     time.wMinute, time.wSecond, time.wMilliseconds))
        return false;
    if (!AppendPiece(line, L" %04x:%04x %3ls <%ls> ", static_cast<unsigned>(GetCurrentProcessId()),
                     static_cast<unsigned>(GetCurrentThreadId()), level.wideName, module.c_str()))
        return false;
    line += message;
    return AppendPiece(line, L" - %ls(%lu)\r\n", fileName, lineNumber);
}

// ANSI code page text to the UTF-16 the trace library takes.
bool AnsiToUtf16(const std::string& text, std::u16string& out) {
    out.clear();
    if (text.empty())
        return true;
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0)
        return false;
    std::vector<WCHAR> buffer(static_cast<size_t>(units));
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer.data(), units) != units)
        return false;
    out.assign(buffer.begin(), buffer.end());
    return true;
}

// Copies ANSI text as UTF-16 into a fixed, zero-terminated field of units elements.
void CopyField(char16_t* field, size_t units, const std::string& text) {
    std::u16string wide;
    if (!AnsiToUtf16(text, wide))
        wide.clear();
    const size_t count = wide.size() < units ? wide.size() : units - 1;
    std::memcpy(field, wide.data(), count * sizeof(char16_t));
    field[count] = 0;
}

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

} // namespace

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the log's filter must not take a lock");

DebugLog::DebugLog() : m_bInitialized(false), m_bEnabled(false), m_levelMask(0), m_state(0), m_hTrace(nullptr) {}

DebugLog::~DebugLog() = default;

void DebugLog::PublishState() {
    uint64_t state = static_cast<uint32_t>(m_levelMask);
    if (m_bInitialized)
        state |= kStateInitialized;
    if (m_bEnabled)
        state |= kStateEnabled;
    m_state.store(state, std::memory_order_release);
}

bool DebugLog::Accepts(LogLevel level, bool& handOver) const {
    handOver = false;
    const uint64_t state = m_state.load(std::memory_order_acquire);
    if ((state & kStateInitialized) == 0)
        return false;
    if ((state & kStateEnabled) == 0)
        return true;
    if ((static_cast<uint32_t>(state) & static_cast<uint32_t>(level)) == 0)
        return false;
    handOver = true;
    return true;
}

std::string DebugLog::ModuleName() {
    // Initialize may change the name while other threads compose lines outside the output lock.
    SingleLock held(m_stateLock);
    return m_moduleName;
}

bool DebugLog::IsWritten(LogLevel level) {
    bool handOver = false;
    return Accepts(level, handOver) && handOver;
}

bool DebugLog::HandOver(const SYSTEMTIME& time, const char16_t* text) {
    SingleLock held(m_outputLock);
    KxDbgTraceFn trace = m_traceLibrary.GetTrace();
    if (trace == nullptr)
        return false;
    return trace(m_hTrace, &time, text) == 0;
}

bool DebugLog::Write(const char* file, unsigned long line, LogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool result = WriteV(file, line, level, fmt, args);
    va_end(args);
    return result;
}

template <class Char>
bool DebugLog::FilterAndHandOver(const Char* file, unsigned long line, LogLevel level, const Char* fmt, va_list args) {
    bool handOver = false;
    if (!Accepts(level, handOver))
        return false;
    if (!handOver)
        return true;
    // The callers are session threads that must never see the log fail: no exception leaves.
    try {
        return ComposeAndHandOver(file, line, level, fmt, args);
    } catch (...) {
        return false;
    }
}

bool DebugLog::WriteV(const char* file, unsigned long line, LogLevel level, const char* fmt, va_list args) {
    return FilterAndHandOver(file, line, level, fmt, args);
}

bool DebugLog::ComposeAndHandOver(const char* file, unsigned long line, LogLevel level, const char* fmt, va_list args) {
    const std::string message = MessageText(fmt, args, kFormatErrorText);

    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string text;
    if (!ComposeLine(text, now, NameOf(level), ModuleName(), message, FileNamePart(file), line))
        return false;
    std::u16string wide;
    if (!AnsiToUtf16(text, wide))
        return false;
    return HandOver(now, wide.c_str());
}

bool DebugLog::Write(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool result = WriteV(file, line, level, fmt, args);
    va_end(args);
    return result;
}

bool DebugLog::WriteV(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, va_list args) {
    return FilterAndHandOver(file, line, level, fmt, args);
}

bool DebugLog::ComposeAndHandOver(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt,
                                  va_list args) {
    const std::wstring message = MessageText(fmt, args, kFormatErrorTextW);

    SYSTEMTIME now;
    GetLocalTime(&now);
    std::u16string module16;
    if (!AnsiToUtf16(ModuleName(), module16))
        return false;
    std::wstring text;
    if (!ComposeLine(text, now, NameOf(level), KxOs::Utf16ToWide(module16.c_str(), module16.size()), message,
                     FileNamePart(file), line))
        return false;
    return HandOver(now, KxOs::WideToUtf16(text.c_str()).c_str());
}

bool DebugLog::Dump(const char* file, unsigned long line, LogLevel level, const void* data, unsigned long size) {
    bool handOver = false;
    if (!Accepts(level, handOver))
        return false;
    if (!handOver)
        return true;
    if (data == nullptr && size != 0)
        return false;

    try {
        SingleLock output(m_outputLock);
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::string message = ">>> dump memory";
        unsigned long count = size;
        if (size > kDumpLimit) {
            std::string tooBig;
            String::Format(tooBig, "??? size too big, dump %d bytes only!", static_cast<int>(kDumpLimit));
            message += tooBig;
            count = kDumpLimit;
        }
        std::string text;
        if (!ComposeLine(text, now, NameOf(level), ModuleName(), message, FileNamePart(file), line))
            return false;

        // Whole rows of 16 cells; a count that is a multiple of 16 (zero included) ends with a
        // row of blank cells.
        static const char kHex[] = "0123456789abcdef";
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        const unsigned long cells = (count / 16 + 1) * 16;
        for (unsigned long row = 0; row < cells; row += 16) {
            for (unsigned long i = row; i < row + 16; ++i) {
                if (i < count) {
                    text += ' ';
                    text += kHex[bytes[i] >> 4];
                    text += kHex[bytes[i] & 0x0F];
                } else {
                    text += "   ";
                }
            }
            text += "   ";
            for (unsigned long i = row; i < row + 16; ++i) {
                // Not isprint: a host's locale could let control or high bytes through, and network
                // bytes must never shape the log (a CR LF would start a forged line).
                if (i < count)
                    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
                else
                    text += ' ';
            }
            text += "\r\n";
        }

        std::u16string wide;
        if (!AnsiToUtf16(text, wide))
            return false;
        KxDbgTraceFn trace = m_traceLibrary.GetTrace();
        if (trace == nullptr)
            return false;
        return trace(m_hTrace, &now, wide.c_str()) == 0;
    } catch (Exception::Base* e) {
        delete e;
        return false;
    } catch (...) {
        return false;
    }
}

bool DebugLog::ReadSettings(const Storage::Key& key, DebugTraceSettings& settings, bool& enabled, int32_t& levelMask) {
    std::memset(&settings, 0, sizeof(settings));
    GetLocalTime(&settings.startTime);
    bool service = false;
    if (!Utility::IsServiceProcess(service))
        service = false;
    settings.bServiceSession = service ? 1 : 0;
    CopyField(settings.szModule, _countof(settings.szModule), m_moduleName);

    enabled = false;
    levelMask = kDefaultLevelMask;
    int32_t logProcess = 0;
    int32_t logUnitType = 0;
    std::string folder;
    std::string prefix = "vrn";
    std::string fileName;
    std::string extension = "log";
    bool robust = false;
    bool debugger = false;

    if (key.GetKind() == Storage::Key::kIniFile) {
        std::unique_ptr<Storage::IniFile> storage(new (std::nothrow) Storage::IniFile());
        if (!storage)
            return false;
        try {
            storage->Open(key, service ? "ServiceSession" : "InteractiveSession");
            enabled = storage->ReadInt("Enable", 0) != 0;
            levelMask = storage->ReadInt("Level", kDefaultLevelMask);
            logProcess = storage->ReadInt("LogProcess", 0);
            logUnitType = storage->ReadInt("LogUnitType", 0);
            folder = storage->ReadString("LogFolder", "");
            prefix = storage->ReadString("LogPrefix", "vrn");
            fileName = storage->ReadString("LogFile", "");
            extension = storage->ReadString("LogExtension", "log");
            robust = storage->ReadInt("Robust", 0) != 0;
            debugger = storage->ReadInt("Debugger", 0) != 0;
        } catch (Storage::Exception* e) {
            // The values read so far stand; the rest keep their defaults.
            delete e;
        }
        try {
            storage->Close(false);
        } catch (Storage::Exception* e) {
            delete e;
        }
    }

    settings.nLogProcess = logProcess;
    settings.nLogUnitType = logUnitType;
    settings.bRobust = robust ? 1 : 0;
    settings.bDebugger = debugger ? 1 : 0;
    CopyField(settings.szLogFolder, _countof(settings.szLogFolder), folder);
    CopyField(settings.szLogPrefix, _countof(settings.szLogPrefix), prefix);
    CopyField(settings.szLogFile, _countof(settings.szLogFile), fileName);
    CopyField(settings.szLogExtension, _countof(settings.szLogExtension), extension);
    return true;
}

bool DebugLog::BindTraceLibrary(const Storage::Key& key, const DebugTraceSettings& settings) {
    // Never by bare name: the loader would search its path for it (DLL planting on Windows).
    if (*key.GetFolder() == '\0')
        return false;
    std::string path(key.GetFolder());
    String::AppendBackslash(path);
    path += Library::KxDbg::kBaseName;
    path += KX_DLL_SUFFIX;
    if (!m_traceLibrary.Load(path.c_str(), false))
        return false;
    void* hTrace = nullptr;
    if (m_traceLibrary.GetInitialize()(&hTrace, &settings) != 0 || hTrace == nullptr) {
        m_traceLibrary.Unload();
        return false;
    }
    m_hTrace = hTrace;
    return true;
}

bool DebugLog::Initialize(const char* moduleName, const Storage::Key& key) {
    // An ini key without a folder (the application folder could not be found) names no file of
    // ours: the log stays as it is rather than read settings or a library from elsewhere.
    if (key.GetKind() == Storage::Key::kIniFile && *key.GetFolder() == '\0')
        return false;
    SingleLock output(m_outputLock);
    {
        SingleLock state(m_stateLock);
        m_moduleName = moduleName != nullptr ? moduleName : "";
    }

    DebugTraceSettings settings;
    bool enabled = false;
    int32_t levelMask = kDefaultLevelMask;
    try {
        if (!ReadSettings(key, settings, enabled, levelMask))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }

    bool initialized = false;
    {
        SingleLock state(m_stateLock);
        if (!enabled)
            m_bInitialized = true;
        m_bEnabled = enabled;
        m_levelMask = levelMask;
        initialized = m_bInitialized;
        PublishState();
    }

    if (!initialized && enabled && !BindTraceLibrary(key, settings))
        return false;

    // Size-limited formatting must report a too-small buffer, not end the process.
    _set_invalid_parameter_handler(IgnoreInvalidParameter);
    SingleLock state(m_stateLock);
    m_bInitialized = true;
    PublishState();
    return true;
}

bool DebugLog::Uninitialize() {
    SingleLock output(m_outputLock);
    if ((m_state.load(std::memory_order_acquire) & kStateInitialized) == 0)
        return false;
    if (m_traceLibrary.IsBound()) {
        KxDbgUninitializeFn uninitialize = m_traceLibrary.GetUninitialize();
        if (uninitialize != nullptr)
            uninitialize(m_hTrace);
        m_hTrace = nullptr;
        m_traceLibrary.Unload();
    }
    SingleLock state(m_stateLock);
    m_bInitialized = false;
    m_bEnabled = false;
    m_levelMask = 0;
    PublishState();
    return true;
}

void DebugLog::SetFilterWithoutOutput(int32_t levelMask) {
    if (levelMask != 0)
        _set_invalid_parameter_handler(IgnoreInvalidParameter); // as Initialize: see there
    SingleLock state(m_stateLock);
    m_bInitialized = levelMask != 0;
    m_bEnabled = levelMask != 0;
    m_levelMask = levelMask;
    PublishState();
}

namespace Log {

bool Write(const char* file, unsigned long line, LogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool result = g_debugLog.WriteV(file, line, level, fmt, args);
    va_end(args);
    return result;
}

bool Write(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool result = g_debugLog.WriteV(file, line, level, fmt, args);
    va_end(args);
    return result;
}

bool Dump(const char* file, unsigned long line, LogLevel level, const void* data, unsigned long size) {
    return g_debugLog.Dump(file, line, level, data, size);
}

bool IsWritten(LogLevel level) { return g_debugLog.IsWritten(level); }

bool Initialize(const char* moduleName, const Storage::Key& key) { return g_debugLog.Initialize(moduleName, key); }

bool Uninitialize() { return g_debugLog.Uninitialize(); }

} // namespace Log

} // namespace KxCommon
