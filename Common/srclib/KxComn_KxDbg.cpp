#include "KxComn_KxDbg.h"

namespace KxCommon {
namespace Library {

namespace {

// FARPROC is a generic function pointer; going through void(*)() keeps the cast warning-free.
template <typename Fn>
Fn EntryCast(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

} // namespace

KxDbg::KxDbg() : m_pfnInitialize(nullptr), m_pfnUninitialize(nullptr), m_pfnTrace(nullptr) {}

KxDbg::~KxDbg() { Clear(); }

void KxDbg::Clear() {
    m_pfnInitialize = nullptr;
    m_pfnUninitialize = nullptr;
    m_pfnTrace = nullptr;
}

bool KxDbg::OnBind(bool bind, uint32_t* pError) {
    Clear();
    if (pError != nullptr)
        *pError = 0;
    if (!bind)
        return true;

    bool result = true;
    auto resolve = [&](const char* name) -> FARPROC {
        FARPROC proc = nullptr;
        uint32_t error = 0;
        if (!GetProc(&proc, name, &error)) {
            result = false;
            if (pError != nullptr)
                *pError = error;
        }
        return proc;
    };
    m_pfnInitialize = EntryCast<KxDbgInitializeFn>(resolve("KxDbgInitialize"));
    m_pfnUninitialize = EntryCast<KxDbgUninitializeFn>(resolve("KxDbgUninitialize"));
    m_pfnTrace = EntryCast<KxDbgTraceFn>(resolve("KxDbgTrace"));

    // An unbound binding offers no entries, so nothing can call into a half-resolved library.
    if (!result)
        Clear();
    return result;
}

} // namespace Library
} // namespace KxCommon
