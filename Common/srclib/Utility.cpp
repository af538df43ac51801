#include "Utility.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "KxPlatform.h"
#include "DebugLog.h"
#include "KxComn_ErrorCodes.h"
#include "KxComn_LibraryBase.h"

namespace KxCommon {
namespace Utility {

namespace {

constexpr uint32_t kNoSession = 0xFFFFFFFF;
constexpr WORD kArchitectureAmd64 = 9;
constexpr int kWinLocalSystemSid = 22;
constexpr DWORD kMaxSidSize = 68;
constexpr int kArchitectureUnknown = -1;

typedef BOOL(WINAPI* ProcessIdToSessionIdFn)(DWORD, DWORD*);
typedef void(WINAPI* GetNativeSystemInfoFn)(SYSTEM_INFO*);
typedef BOOL(WINAPI* CreateWellKnownSidFn)(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*);
typedef BOOL(WINAPI* CheckTokenMembershipFn)(HANDLE, PSID, BOOL*);

struct VersionCache {
    OSVERSIONINFOA version;
    OSVERSIONINFOEXA versionEx;
    uint32_t error;
};

void ReadVersion(VersionCache& cache) {
    std::memset(&cache, 0, sizeof(cache));
    cache.version.dwOSVersionInfoSize = sizeof(cache.version);
    if (!KxOs::QueryVersion(&cache.version)) {
        cache.error = GetLastError();
        return;
    }
    cache.versionEx.dwOSVersionInfoSize = sizeof(cache.versionEx);
    if (!KxOs::QueryVersion(reinterpret_cast<OSVERSIONINFOA*>(&cache.versionEx)))
        cache.error = GetLastError();
}

// The system's version is read once per process whatever the outcome (call_once keeps concurrent
// first uses defined); a version the tests set through the platform's seam is read every time.
VersionCache Version() {
    if (KxOs::IsVersionReported()) {
        VersionCache reported;
        ReadVersion(reported);
        return reported;
    }
    static VersionCache cache;
    static std::once_flag once;
    std::call_once(once, [] { ReadVersion(cache); });
    return cache;
}

std::atomic<int> g_nativeArchitecture{kArchitectureUnknown};

bool Report(uint32_t* pError, uint32_t code) {
    if (pError != nullptr)
        *pError = code;
    return code == 0;
}

// FARPROC is a generic function pointer; going through void(*)() keeps the cast warning-free.
template <typename Fn>
Fn EntryCast(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// Resolves name in the loaded library: the binding's error when loading failed, 6 when missing.
template <typename Fn>
bool LookUp(Library::Base& library, const char* name, Fn& fn, uint32_t& error) {
    FARPROC proc = nullptr;
    if (!library.GetProc(&proc, name)) {
        error = kErrorInvalidHandle;
        return false;
    }
    fn = EntryCast<Fn>(proc);
    return true;
}

// The version gate shared by the probes: a remembered version error, else 50 below NT 5.
bool PassesMinimum(uint32_t& error) {
    error = GetOsVersionError();
    if (error != 0)
        return false;
    if (!CheckOsVersion(kOsNt5OrLater)) {
        error = kErrorNotSupported;
        return false;
    }
    return true;
}

} // namespace

uint32_t GetOsVersionError() { return Version().error; }

bool MatchesOsKind(uint32_t kind, const OsVersion& v) {
    const bool nt = v.platformId == 2;
    switch (kind) {
    case kOsWinMe: return v.platformId == 1 && v.major == 4 && v.minor == 90;
    case kOs9x: return v.platformId == 1;
    case kOsWin2000: return nt && v.major == 5 && v.minor == 0;
    case kOsServer2003: return nt && v.major == 5 && v.minor == 2 && v.productType == 3;
    case kOsWinXP: return nt && v.major == 5 && v.minor == 1 && v.productType == 1;
    case kOsWinXP64: return nt && v.major == 5 && v.minor == 2 && v.productType == 1;
    case kOsWinXPAny: return nt && v.major == 5 && (v.minor == 1 || v.minor == 2) && v.productType == 1;
    case kOsNt6x86: return nt && v.major == 6 && !v.nativeAmd64;
    case kOsNt6Amd64: return nt && v.major == 6 && v.nativeAmd64;
    case kOsNt6: return nt && v.major == 6;
    case kOsNt: return nt;
    case kOsNt5OrLater: return nt && v.major >= 5;
    case kOsXPOrLater: return nt && ((v.major == 5 && v.minor >= 1) || v.major >= 6);
    case kOsNt6OrLater: return nt && v.major >= 6;
    default: return false;
    }
}

bool CheckOsVersion(uint32_t kind) {
    const VersionCache cache = Version();
    if (cache.error != 0)
        return false;
    OsVersion version{cache.version.dwPlatformId, cache.version.dwMajorVersion, cache.version.dwMinorVersion,
                      cache.versionEx.wProductType, false};
    // Only kinds 7 and 8 need the architecture; asking may load kernel32's entry.
    if (kind == kOsNt6x86 || kind == kOsNt6Amd64)
        version.nativeAmd64 = IsNativeAmd64();
    return MatchesOsKind(kind, version);
}

bool IsNativeAmd64() {
    const int cached = g_nativeArchitecture.load(std::memory_order_relaxed);
    if (cached != kArchitectureUnknown)
        return cached == kArchitectureAmd64;

    Library::Base kernel;
    GetNativeSystemInfoFn getNativeSystemInfo = nullptr;
    uint32_t error = 0;
    if (!kernel.Load("kernel32.dll", false) || !LookUp(kernel, "GetNativeSystemInfo", getNativeSystemInfo, error))
        return false;
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    getNativeSystemInfo(&info);
    g_nativeArchitecture.store(info.wProcessorArchitecture, std::memory_order_relaxed);
    return info.wProcessorArchitecture == kArchitectureAmd64;
}

bool GetCurrentSessionId(uint32_t& sessionId, uint32_t* pError) {
    sessionId = kNoSession;
    uint32_t error = 0;
    if (!PassesMinimum(error))
        return Report(pError, error);

    Library::Base kernel;
    ProcessIdToSessionIdFn processIdToSessionId = nullptr;
    if (!kernel.Load("kernel32.dll", false, &error))
        return Report(pError, error);
    if (!LookUp(kernel, "ProcessIdToSessionId", processIdToSessionId, error))
        return Report(pError, error);
    DWORD session = kNoSession;
    if (!processIdToSessionId(GetCurrentProcessId(), &session))
        return Report(pError, GetLastError());
    sessionId = session;
    return Report(pError, 0);
}

bool IsTokenMember(bool& member, int sidType, uint32_t* pError) {
    member = false;
    uint32_t error = 0;
    if (!PassesMinimum(error))
        return Report(pError, error);

    Library::Base advapi;
    CreateWellKnownSidFn createWellKnownSid = nullptr;
    CheckTokenMembershipFn checkTokenMembership = nullptr;
    if (!advapi.Load("advapi32.dll", false, &error))
        return Report(pError, error);
    if (!LookUp(advapi, "CreateWellKnownSid", createWellKnownSid, error) ||
        !LookUp(advapi, "CheckTokenMembership", checkTokenMembership, error))
        return Report(pError, error);

    PSID sid = static_cast<PSID>(LocalAlloc(LMEM_FIXED, kMaxSidSize));
    if (sid == nullptr)
        return Report(pError, kErrorInvalidHandle);
    DWORD sidSize = kMaxSidSize;
    BOOL isMember = FALSE;
    if (!createWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(sidType), nullptr, sid, &sidSize) ||
        !checkTokenMembership(nullptr, sid, &isMember)) {
        error = GetLastError();
        LocalFree(sid);
        return Report(pError, error);
    }
    LocalFree(sid);
    member = isMember == 1;
    return Report(pError, 0);
}

bool IsServiceProcess(bool& service, uint32_t* pError) {
    service = false;
    uint32_t error = 0;
    if (!PassesMinimum(error))
        return Report(pError, error);

    if (CheckOsVersion(kOsNt6OrLater)) {
        uint32_t session = kNoSession;
        if (!GetCurrentSessionId(session, &error))
            return Report(pError, error);
        service = session == 0;
    } else {
        bool localSystem = false;
        if (!IsTokenMember(localSystem, kWinLocalSystemSid, &error))
            return Report(pError, error);
        service = localSystem;
    }
    return Report(pError, 0);
}

std::string GetApplicationPath() {
    // A failing version query counts as not 9x, so the wide calls are used. Every step that
    // fills a fixed buffer is checked for a cut result too: a truncated path is no path.
    const bool family9x = CheckOsVersion(kOs9x);
    char path[MAX_PATH] = {};
    auto failed = [](const char* call, DWORD error) {
        KXLOG(Error, "GetApplicationPath // %s error (%u)", call, static_cast<unsigned>(error));
        return std::string();
    };
    if (family9x) {
        char module[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
        if (n == 0)
            return failed("GetModuleFileName", GetLastError());
        if (n >= MAX_PATH)
            return failed("GetModuleFileName", kErrorInsufficientBuffer);
        const DWORD s = GetShortPathNameA(module, path, MAX_PATH);
        if (s == 0)
            return failed("GetShortPathName", GetLastError());
        if (s >= MAX_PATH)
            return failed("GetShortPathName", kErrorInsufficientBuffer);
    } else {
        WCHAR module[MAX_PATH] = {};
        WCHAR shortPath[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
        if (n == 0)
            return failed("GetModuleFileName", GetLastError());
        if (n >= MAX_PATH)
            return failed("GetModuleFileName", kErrorInsufficientBuffer);
        const DWORD s = GetShortPathNameW(module, shortPath, MAX_PATH);
        if (s == 0)
            return failed("GetShortPathName", GetLastError());
        if (s >= MAX_PATH)
            return failed("GetShortPathName", kErrorInsufficientBuffer);
        if (WideCharToMultiByte(CP_ACP, 0, shortPath, -1, path, MAX_PATH, nullptr, nullptr) == 0)
            return failed("WideCharToMultiByte", GetLastError());
    }

    char drive[3] = {};
    char directory[256] = {};
    // A folder too long for its buffer is no folder either, and is not logged (as specified).
    if (_splitpath_s(path, drive, sizeof(drive), directory, sizeof(directory), nullptr, 0, nullptr, 0) != 0)
        return std::string();
    return std::string(drive) + directory;
}

} // namespace Utility
} // namespace KxCommon
