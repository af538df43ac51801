// A stand-in trace library for the tests: accepts the three entries, records every call, and lets
// the test steer its results through the KxFixture* controls. Built twice: once complete, once
// (KX_FIXTURE_PARTIAL) without KxDbgUninitialize.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DebugTraceSettings.h"

namespace {

struct Record {
    SYSTEMTIME time;
    void* handle;
    std::u16string text;
};

std::mutex g_mutex;
std::vector<Record> g_records;
KxCommon::DebugTraceSettings g_settings;
int g_initializeCalls = 0;
int g_uninitializeCalls = 0;
void* g_uninitializedHandle = nullptr;
int32_t g_initializeResult = 0;
bool g_nullHandle = false;
int32_t g_traceResult = 0;
int g_sessionTag = 0;

} // namespace

extern "C" {

int32_t KXDBG_CDECL KxDbgInitialize(void** phTrace, const KxCommon::DebugTraceSettings* settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initializeCalls;
    std::memcpy(&g_settings, settings, sizeof(g_settings));
    *phTrace = g_nullHandle ? nullptr : &g_sessionTag;
    return g_initializeResult;
}

int32_t KXDBG_CDECL KxDbgTrace(void* hTrace, const SYSTEMTIME* time, const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(Record{*time, hTrace, std::u16string(text)});
    return g_traceResult;
}

#ifndef KX_FIXTURE_PARTIAL
int32_t KXDBG_CDECL KxDbgUninitialize(void* hTrace) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_uninitializeCalls;
    g_uninitializedHandle = hTrace;
    return 0;
}
#endif

// Results of the next calls: KxDbgInitialize's return value and whether it yields a null handle,
// KxDbgTrace's return value. Also forgets everything recorded.
void KxFixtureConfigure(int32_t initializeResult, int nullHandle, int32_t traceResult) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    std::memset(&g_settings, 0, sizeof(g_settings));
    g_initializeCalls = 0;
    g_uninitializeCalls = 0;
    g_uninitializedHandle = nullptr;
    g_initializeResult = initializeResult;
    g_nullHandle = nullHandle != 0;
    g_traceResult = traceResult;
}

int KxFixtureTraceCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_records.size());
}

// The text of trace call index (stable until the next KxFixtureConfigure); its time and handle.
const char16_t* KxFixtureTrace(int index, SYSTEMTIME* time, void** handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_records.size())
        return nullptr;
    *time = g_records[index].time;
    *handle = g_records[index].handle;
    return g_records[index].text.c_str();
}

// Calls of KxDbgInitialize (which) 0 / KxDbgUninitialize 1 so far.
int KxFixtureCalls(int which) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return which == 0 ? g_initializeCalls : g_uninitializeCalls;
}

void KxFixtureSettings(KxCommon::DebugTraceSettings* settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::memcpy(settings, &g_settings, sizeof(g_settings));
}

// The handle KxDbgInitialize hands out, and the one KxDbgUninitialize last received.
void* KxFixtureSessionHandle() { return &g_sessionTag; }

void* KxFixtureUninitializedHandle() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_uninitializedHandle;
}

} // extern "C"
