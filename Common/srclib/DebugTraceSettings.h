// The interface of the external debug-trace library "KxDbg32": its settings record and its three
// cdecl entry points. Shared by the debug log that binds the library and by our own KxDbg32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KxPlatform.h"

#if defined(__i386__)
#define KXDBG_CDECL __attribute__((cdecl))
#else
#define KXDBG_CDECL
#endif

namespace KxCommon {

// Little-endian, 2148 bytes, no pointers: the same layout on every build. Text fields are
// zero-terminated UTF-16 in fixed arrays.
struct DebugTraceSettings {
    uint8_t bServiceSession;      // 1 when the process runs in the service session
    uint8_t bRobust;              // "Robust" != 0
    uint8_t bDebugger;            // "Debugger" != 0
    uint8_t reserved;             // zero
    SYSTEMTIME startTime;         // local time at initialisation
    int32_t nLogProcess;          // "LogProcess"
    int32_t nLogUnitType;         // "LogUnitType"
    char16_t szModule[32];        // module name ("KxphYmsg")
    char16_t szLogFolder[260];    // "LogFolder"
    char16_t szLogPrefix[256];    // "LogPrefix"
    char16_t szLogFile[256];      // "LogFile"
    char16_t szLogExtension[256]; // "LogExtension"
};

static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");
static_assert(offsetof(DebugTraceSettings, bServiceSession) == 0, "layout");
static_assert(offsetof(DebugTraceSettings, bRobust) == 1, "layout");
static_assert(offsetof(DebugTraceSettings, bDebugger) == 2, "layout");
static_assert(offsetof(DebugTraceSettings, startTime) == 4, "layout");
static_assert(offsetof(DebugTraceSettings, nLogProcess) == 20, "layout");
static_assert(offsetof(DebugTraceSettings, nLogUnitType) == 24, "layout");
static_assert(offsetof(DebugTraceSettings, szModule) == 28, "layout");
static_assert(offsetof(DebugTraceSettings, szLogFolder) == 92, "layout");
static_assert(offsetof(DebugTraceSettings, szLogPrefix) == 612, "layout");
static_assert(offsetof(DebugTraceSettings, szLogFile) == 1124, "layout");
static_assert(offsetof(DebugTraceSettings, szLogExtension) == 1636, "layout");
static_assert(sizeof(DebugTraceSettings) == 2148, "layout");

// LogUnitType values understood by our trace library: a new file per day or per hour.
enum : int32_t { kLogUnitDay = 0, kLogUnitHour = 1 };

} // namespace KxCommon

extern "C" {
// Opens a trace session; stores a non-null handle in *phTrace and returns 0 on success.
typedef int32_t(KXDBG_CDECL* KxDbgInitializeFn)(void** phTrace, const KxCommon::DebugTraceSettings* settings);
// Writes one or more complete CR LF terminated lines composed at the local time *time; 0 = accepted.
typedef int32_t(KXDBG_CDECL* KxDbgTraceFn)(void* hTrace, const SYSTEMTIME* time, const char16_t* text);
// Closes a trace session; the result is not used.
typedef int32_t(KXDBG_CDECL* KxDbgUninitializeFn)(void* hTrace);
}
