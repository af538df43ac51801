// The three cdecl entry points of the trace library. Nothing may escape to the caller: every
// failure becomes a non-zero TraceResult.
#include <new>
#include <type_traits>

#include "DebugTraceSettings.h"
#include "LogFileName.h"
#include "TraceResult.h"
#include "TraceSession.h"
#include "TraceSettings.h"

// The .def file names the exports of the DLL; ELF builds hide everything but these three.
#if defined(__ELF__)
#define KXDBG_API __attribute__((visibility("default")))
#else
#define KXDBG_API
#endif

using KxDbg::TraceSession;

extern "C" {

KXDBG_API int32_t KXDBG_CDECL KxDbgInitialize(void** phTrace, const KxCommon::DebugTraceSettings* settings) {
    if (phTrace == nullptr)
        return KxDbg::kTraceBadArgument;
    *phTrace = nullptr;
    if (settings == nullptr)
        return KxDbg::kTraceBadArgument;
    try {
        const KxDbg::TraceSettings copy = KxDbg::TraceSettings::FromRecord(*settings);
        std::u16string folder =
            KxDbg::LogFileName::ResolveFolder(copy.folder, KxDbg::LogFileName::HostExecutableFolder());
        *phTrace = new TraceSession(copy, std::move(folder), static_cast<unsigned long>(GetCurrentProcessId()));
        return KxDbg::kTraceOk;
    } catch (const std::bad_alloc&) {
        return KxDbg::kTraceNoMemory;
    } catch (...) {
        return KxDbg::kTraceBadArgument;
    }
}

KXDBG_API int32_t KXDBG_CDECL KxDbgTrace(void* hTrace, const SYSTEMTIME* time, const char16_t* text) {
    if (hTrace == nullptr || time == nullptr || text == nullptr)
        return KxDbg::kTraceBadArgument;
    try {
        return static_cast<TraceSession*>(hTrace)->Trace(*time, text);
    } catch (const std::bad_alloc&) {
        return KxDbg::kTraceNoMemory;
    } catch (...) {
        return KxDbg::kTraceWriteFailed;
    }
}

KXDBG_API int32_t KXDBG_CDECL KxDbgUninitialize(void* hTrace) {
    if (hTrace == nullptr)
        return KxDbg::kTraceBadArgument;
    try {
        delete static_cast<TraceSession*>(hTrace);
    } catch (...) {
        return KxDbg::kTraceWriteFailed;
    }
    return KxDbg::kTraceOk;
}

} // extern "C"

static_assert(std::is_same<decltype(&KxDbgInitialize), KxDbgInitializeFn>::value, "KxDbgInitialize signature");
static_assert(std::is_same<decltype(&KxDbgTrace), KxDbgTraceFn>::value, "KxDbgTrace signature");
static_assert(std::is_same<decltype(&KxDbgUninitialize), KxDbgUninitializeFn>::value, "KxDbgUninitialize signature");
