#include "TraceLibrary.h"

#include <cstring>

#include "KxTestFiles.h"

namespace {

// GetProcAddress returns a generic function pointer; copy its bits into the typed one.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
    FARPROC proc = GetProcAddress(module, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof proc, "function pointer size");
    std::memcpy(&fn, &proc, sizeof fn);
    return fn;
}

} // namespace

TraceLibrary::TraceLibrary() {
    const std::string folder = KxTest::ExecutableFolder();
    if (folder.empty())
        return;
    m_path = folder + KXDBG_LIBRARY_NAME;
    m_hModule = LoadLibraryA(m_path.c_str());
    if (m_hModule == nullptr)
        return;
    Initialize = Resolve<KxDbgInitializeFn>(m_hModule, "KxDbgInitialize");
    Trace = Resolve<KxDbgTraceFn>(m_hModule, "KxDbgTrace");
    Uninitialize = Resolve<KxDbgUninitializeFn>(m_hModule, "KxDbgUninitialize");
}

TraceLibrary::~TraceLibrary() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}
