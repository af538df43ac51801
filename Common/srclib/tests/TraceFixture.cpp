/*
 * Puts a copy of the fixture library into a test's folder under the trace library's name, loads
 * it, and reads back what it recorded. Code under test that loads the same path shares that loaded
 * module, so its calls appear in these records.
 */
#include "TraceFixture.h"

#include "TestFiles.h"

namespace {
// These must match the fixture's exported signatures exactly, since the cast from GetProcAddress
// checks nothing.
typedef void (*ConfigureFn)(int32_t, int, int32_t);
typedef int (*CountFn)();
typedef const char16_t* (*TraceFn)(int, SYSTEMTIME*, void**);
typedef int (*CallsFn)(int);
typedef void (*SettingsFn)(KxCommon::DebugTraceSettings*);
typedef void* (*HandleFn)();
} // namespace

std::string TraceFixture::BuildPath(Kind kind) {
    return ExecutableFolder() + (kind == kComplete ? "KxTraceFixture" : "KxTraceFixturePartial") + KX_DLL_SUFFIX;
}

TraceFixture::TraceFixture(const std::string& folder, Kind kind) : m_hModule(nullptr) {
    m_path = folder + KxOs::kPathSeparator + "KxDbg32" + KX_DLL_SUFFIX;
    // If the copy or the load fails, the handle stays null, and the entries must not be called.
    if (CopyFileTo(BuildPath(kind), m_path))
        m_hModule = LoadLibraryA(m_path.c_str());
    if (m_hModule != nullptr)
        Configure(0, false, 0);
}

TraceFixture::~TraceFixture() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

template <typename Fn>
Fn TraceFixture::Entry(const char* name) const {
    // The name has to be exported by the loaded fixture, because callers call the result straight
    // away.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m_hModule, name)));
}

void TraceFixture::Configure(int32_t initializeResult, bool nullHandle, int32_t traceResult) {
    Entry<ConfigureFn>("KxFixtureConfigure")(initializeResult, nullHandle ? 1 : 0, traceResult);
}

std::vector<TracedText> TraceFixture::Traces() const {
    std::vector<TracedText> traces;
    const int count = Entry<CountFn>("KxFixtureTraceCount")();
    for (int i = 0; i < count; ++i) {
        TracedText traced{};
        const char16_t* text = Entry<TraceFn>("KxFixtureTrace")(i, &traced.time, &traced.handle);
        // Copied into the record's own string, as the fixture's pointer does not outlast its next
        // configuration.
        traced.wide = text != nullptr ? text : u"";
        traced.text = Narrow(text);
        traces.push_back(traced);
    }
    return traces;
}

// The argument selects the counter: 0 for initialize calls, 1 for uninitialize calls.
int TraceFixture::InitializeCalls() const { return Entry<CallsFn>("KxFixtureCalls")(0); }

int TraceFixture::UninitializeCalls() const { return Entry<CallsFn>("KxFixtureCalls")(1); }

KxCommon::DebugTraceSettings TraceFixture::Settings() const {
    KxCommon::DebugTraceSettings settings{};
    Entry<SettingsFn>("KxFixtureSettings")(&settings);
    return settings;
}

void* TraceFixture::SessionHandle() const { return Entry<HandleFn>("KxFixtureSessionHandle")(); }

void* TraceFixture::UninitializedHandle() const { return Entry<HandleFn>("KxFixtureUninitializedHandle")(); }
