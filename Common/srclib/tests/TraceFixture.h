// The test side of the fixture trace library: puts a copy of it into a folder as the trace
// library the debug log loads ("KxDbg32" + suffix), holds it loaded and reads what it recorded.
#pragma once

#include <string>
#include <vector>

#include "DebugTraceSettings.h"

struct TracedText {
    SYSTEMTIME time;
    void* handle;
    std::string text; // narrowed; the fixture's texts are ASCII in these tests
    std::u16string wide;
};

class TraceFixture {
public:
    // Which fixture build to install: complete, or lacking KxDbgUninitialize.
    enum Kind { kComplete, kPartial };

    TraceFixture(const std::string& folder, Kind kind = kComplete);
    ~TraceFixture();
    TraceFixture(const TraceFixture&) = delete;
    TraceFixture& operator=(const TraceFixture&) = delete;

    bool IsReady() const { return m_hModule != nullptr; }
    // The installed file's full path.
    const std::string& Path() const { return m_path; }
    void Configure(int32_t initializeResult, bool nullHandle, int32_t traceResult);
    std::vector<TracedText> Traces() const;
    int InitializeCalls() const;
    int UninitializeCalls() const;
    KxCommon::DebugTraceSettings Settings() const;
    void* SessionHandle() const;
    void* UninitializedHandle() const;

    // File name of a fixture build beside the test executable.
    static std::string BuildPath(Kind kind);

private:
    template <typename Fn>
    Fn Entry(const char* name) const;

    std::string m_path;
    HMODULE m_hModule;
};
