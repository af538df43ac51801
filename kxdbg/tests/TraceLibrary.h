// The built KxDbg32 library, loaded for real from beside the test executable.
#pragma once

#include <string>

#include "DebugTraceSettings.h"

class TraceLibrary {
public:
    TraceLibrary();
    ~TraceLibrary();
    TraceLibrary(const TraceLibrary&) = delete;
    TraceLibrary& operator=(const TraceLibrary&) = delete;

    // True when the library loaded and all three entries resolved.
    bool Bound() const { return Initialize && Trace && Uninitialize; }
    const std::string& Path() const { return m_path; }

    KxDbgInitializeFn Initialize = nullptr;
    KxDbgTraceFn Trace = nullptr;
    KxDbgUninitializeFn Uninitialize = nullptr;

private:
    std::string m_path;
    HMODULE m_hModule = nullptr;
};
