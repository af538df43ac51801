#include "KxComn_LibraryBase.h"

#include <vector>

#include "KxComn_ErrorCodes.h"

namespace KxCommon {
namespace Library {

namespace {

constexpr int kInitRetries = 10;
constexpr DWORD kInitRetryPauseMs = 10;

bool Report(uint32_t* pError, uint32_t code) {
    if (pError != nullptr)
        *pError = code;
    return code == 0;
}

} // namespace

Base::Base() : m_hModule(nullptr) {}

Base::~Base() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

bool Base::Load(const char* path, bool retry, uint32_t* pError) {
    if (path == nullptr)
        return Report(pError, kErrorBadArguments);
    if (m_hModule != nullptr)
        return Report(pError, kErrorAlreadyExists);

    HMODULE module = LoadLibraryA(path);
    uint32_t error = module != nullptr ? 0 : GetLastError();
    // A library whose initialisation fails may be waiting on a loader-lock holder: worth a retry.
    for (int attempt = 0; retry && module == nullptr && error == kErrorDllInitFailed && attempt < kInitRetries;
         ++attempt) {
        Sleep(kInitRetryPauseMs);
        module = LoadLibraryA(path);
        error = module != nullptr ? 0 : GetLastError();
    }
    if (module == nullptr)
        return Report(pError, error != 0 ? error : kErrorInvalidHandle);
    m_hModule = module;
    return Report(pError, 0);
}

bool Base::Unload(uint32_t* pError) {
    if (m_hModule == nullptr)
        return Report(pError, kErrorInvalidHandle);
    if (!FreeLibrary(m_hModule))
        return Report(pError, GetLastError());
    m_hModule = nullptr;
    return Report(pError, 0);
}

bool Base::GetProc(FARPROC* pProc, const char* name, uint32_t* pError) {
    if (pProc == nullptr || name == nullptr)
        return Report(pError, kErrorBadArguments);
    *pProc = nullptr;
    if (m_hModule == nullptr)
        return Report(pError, kErrorInvalidHandle);
    FARPROC proc = GetProcAddress(m_hModule, name);
    if (proc == nullptr)
        return Report(pError, GetLastError());
    *pProc = proc;
    return Report(pError, 0);
}

bool Base::GetProc(FARPROC* pProc, const WCHAR* name, uint32_t* pError) {
    if (pProc == nullptr || name == nullptr)
        return Report(pError, kErrorBadArguments);
    const int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return Report(pError, GetLastError());
    std::vector<char> ansi(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, ansi.data(), size, nullptr, nullptr) <= 0)
        return Report(pError, GetLastError());
    return GetProc(pProc, ansi.data(), pError);
}

} // namespace Library
} // namespace KxCommon
