// KxCommon::Library::KxDbg: binding of the debug-trace library and its three entry points.
#pragma once

#include "DebugTraceSettings.h"
#include "KxComn_LibraryWrapper.h"

namespace KxCommon {
namespace Library {

class KxDbg : public Wrapper {
public:
    // The library's base name; the loader adds KX_DLL_SUFFIX.
    static constexpr const char* kBaseName = "KxDbg32";

    KxDbg();
    ~KxDbg() override;

    // Null unless bound.
    KxDbgInitializeFn GetInitialize() const { return m_pfnInitialize; }
    KxDbgUninitializeFn GetUninitialize() const { return m_pfnUninitialize; }
    KxDbgTraceFn GetTrace() const { return m_pfnTrace; }

protected:
    // Binding resolves "KxDbgInitialize", "KxDbgUninitialize" and "KxDbgTrace" in that order; each
    // failing look-up makes the result false with its error, and the remaining ones are still made.
    bool OnBind(bool bind, uint32_t* pError) override;

private:
    void Clear();

    KxDbgInitializeFn m_pfnInitialize;
    KxDbgUninitializeFn m_pfnUninitialize;
    KxDbgTraceFn m_pfnTrace;
};

} // namespace Library
} // namespace KxCommon
