// KxCommon::DebugLog: the module's one diagnostic channel. A single process-wide instance
// (KxCommon::g_debugLog, defined by the binary that links this library, before any object whose
// destructor may log) filters by level, composes one line per call and hands it to the trace library.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "KxPlatform.h"
#include "KxComn_CriticalSection.h"
#include "KxComn_KxDbg.h"
#include "KxComn_StorageKey.h"

#if defined(__clang__)
#define KX_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KX_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

namespace KxCommon {

// A call passes exactly one bit; the "Level" setting is the mask of bits let through.
enum class LogLevel : uint32_t { Trace = 1, Info = 16, Error = 256 };

class DebugLog {
public:
    DebugLog();
    virtual ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // file: the caller's source path (only its file-name part is written); fmt: printf-style.
    // Returns true when the line was accepted by the trace library, and when initialised but
    // disabled; false before Initialize, when filtered out, or on any failure (out of memory
    // included: nothing is thrown to the caller). A filtered or disabled call takes no lock.
    bool Write(const char* file, unsigned long line, LogLevel level, const char* fmt, ...) KX_PRINTF_FORMAT(5, 6);
    bool WriteV(const char* file, unsigned long line, LogLevel level, const char* fmt, va_list args);
    bool Write(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, ...);
    bool WriteV(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, va_list args);
    // One line ">>> dump memory" followed by hex rows of at most 1800 bytes of data; the text
    // column shows printable ASCII (0x20 to 0x7E) as itself and every other byte as '.'.
    bool Dump(const char* file, unsigned long line, LogLevel level, const void* data, unsigned long size);
    // True when a line of this level would reach the trace library: callers skip work that only
    // serves such a line (masking a dump copy, the step-by-step text clean-up). Takes no lock.
    bool IsWritten(LogLevel level);
    // What a call of this level would answer without composing anything: 0 (false: before
    // Initialize, or filtered out), 1 (true: initialised but disabled), -1 (it must be made). Inline
    // and lock-free, so that the log macros cost a load when nothing is written.
    int Precheck(LogLevel level) const {
        const uint64_t state = m_state.load(std::memory_order_acquire);
        if ((state & kStateInitialized) == 0)
            return 0;
        if ((state & kStateEnabled) == 0)
            return 1;
        return (static_cast<uint32_t>(state) & static_cast<uint32_t>(level)) == 0 ? 0 : -1;
    }
    // Reads the settings of the key's storage, binds the trace library (from the key's folder)
    // and opens a session. An ini key with an empty folder fails at once and changes nothing.
    bool Initialize(const char* moduleName, const Storage::Key& key);
    bool Uninitialize();
    // The filter alone, with no settings read and no trace library bound: lines of the levels in
    // levelMask pass it and are composed, then go nowhere; 0 goes back to the state before
    // Initialize. For tests and fuzz targets that ask what the module does at a level. Call it
    // neither together with Initialize nor while other threads log.
    void SetFilterWithoutOutput(int32_t levelMask);

    static constexpr uint64_t kStateInitialized = uint64_t(1) << 32;
    static constexpr uint64_t kStateEnabled = uint64_t(1) << 33;

private:
    // Write's three state tests on one snapshot of m_state: false to return false at once;
    // handOver false (with a true result) when the log is initialised but disabled.
    bool Accepts(LogLevel level, bool& handOver) const;
    // Publishes the three state fields as one word (call with m_stateLock held).
    void PublishState();
    // WriteV of either width: the filter, then ComposeAndHandOver with nothing thrown to the caller.
    template <class Char>
    bool FilterAndHandOver(const Char* file, unsigned long line, LogLevel level, const Char* fmt, va_list args);
    // Past the filter: formats, composes and hands the line over; may throw.
    bool ComposeAndHandOver(const char* file, unsigned long line, LogLevel level, const char* fmt, va_list args);
    bool ComposeAndHandOver(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, va_list args);
    // Passes one composed text to the trace library under the output lock; true when accepted.
    bool HandOver(const SYSTEMTIME& time, const char16_t* text);
    std::string ModuleName();
    bool ReadSettings(const Storage::Key& key, DebugTraceSettings& settings, bool& enabled, int32_t& levelMask);
    bool BindTraceLibrary(const Storage::Key& key, const DebugTraceSettings& settings);

    bool m_bInitialized;
    bool m_bEnabled;
    int32_t m_levelMask;
    // The three fields above as one word (the mask in the low 32 bits, then the two flags), so the
    // filter of every log call reads them together without a lock.
    std::atomic<uint64_t> m_state;
    Synchronize::CriticalSection m_stateLock;
    std::string m_moduleName;
    Library::KxDbg m_traceLibrary;
    void* m_hTrace;
    Synchronize::CriticalSection m_outputLock;
};

// The one global instance; every free function of Log forwards to it.
extern DebugLog g_debugLog;

namespace Log {
bool Write(const char* file, unsigned long line, LogLevel level, const char* fmt, ...) KX_PRINTF_FORMAT(4, 5);
bool Write(const wchar_t* file, unsigned long line, LogLevel level, const wchar_t* fmt, ...);
bool Dump(const char* file, unsigned long line, LogLevel level, const void* data, unsigned long size);
bool IsWritten(LogLevel level);
bool Initialize(const char* moduleName, const Storage::Key& key);
bool Uninitialize();
} // namespace Log

} // namespace KxCommon

// KXLOG(Info, "Session created (%s->%s)", a, b): logs with this source file and line. A call that
// writes nothing costs one atomic load (the state is read once: the relay's path logs dozens of
// times a message): the arguments are not even evaluated then.
#define KXLOG(level, ...)                                                                                              \
    (__extension__({                                                                                                   \
        const int kxPrecheck_ = ::KxCommon::g_debugLog.Precheck(::KxCommon::LogLevel::level);                          \
        __builtin_expect(kxPrecheck_ >= 0, 1)                                                                          \
            ? kxPrecheck_ == 1                                                                                         \
            : ::KxCommon::Log::Write(__FILE__, __LINE__, ::KxCommon::LogLevel::level, __VA_ARGS__);                    \
    }))
#define KXLOGW(level, ...)                                                                                             \
    ::KxCommon::Log::Write(KX_WIDEN(__FILE__), __LINE__, ::KxCommon::LogLevel::level, __VA_ARGS__)
#define KXLOG_WRITTEN(level) (::KxCommon::g_debugLog.Precheck(::KxCommon::LogLevel::level) < 0)
#define KXDUMP(level, data, size)                                                                                      \
    (__extension__({                                                                                                   \
        const int kxPrecheck_ = ::KxCommon::g_debugLog.Precheck(::KxCommon::LogLevel::level);                          \
        kxPrecheck_ >= 0 ? kxPrecheck_ == 1                                                                            \
                         : ::KxCommon::Log::Dump(__FILE__, __LINE__, ::KxCommon::LogLevel::level, data, size);         \
    }))
#define KX_WIDEN2(x) L##x
#define KX_WIDEN(x) KX_WIDEN2(x)
