#include "KxKernel.h"
#include "KxText.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

thread_local DWORD t_lastError = 0;

_invalid_parameter_handler g_invalidParameterHandler = nullptr;

void ReportInvalidParameter() {
    _invalid_parameter_handler handler = __atomic_load_n(&g_invalidParameterHandler, __ATOMIC_ACQUIRE);
    if (handler)
        handler(nullptr, nullptr, nullptr, 0, 0);
}

// The time now, split into its fields by split (localtime_r or gmtime_r).
void FillNow(struct tm* (*split)(const time_t*, struct tm*), LPSYSTEMTIME out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    split(&now.tv_sec, &parts);
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    out->wSecond = static_cast<WORD>(parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

// The extended record starts with the plain one; dwOSVersionInfoSize says which one the caller has.
template <typename Plain, typename Extended>
BOOL FillVersion(Plain* info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(Plain) && size != sizeof(Extended)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(reinterpret_cast<unsigned char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    if (size == sizeof(Extended))
        reinterpret_cast<Extended*>(info)->wProductType = VER_NT_WORKSTATION;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

WORD ArchitectureOf(const char* machine) {
    struct Entry {
        const char* machine;
        WORD architecture;
    };
    static const Entry kTable[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64},  {"amd64", PROCESSOR_ARCHITECTURE_AMD64},
        {"i386", PROCESSOR_ARCHITECTURE_INTEL},    {"i486", PROCESSOR_ARCHITECTURE_INTEL},
        {"i586", PROCESSOR_ARCHITECTURE_INTEL},    {"i686", PROCESSOR_ARCHITECTURE_INTEL},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64}, {"arm64", PROCESSOR_ARCHITECTURE_ARM64},
    };
    for (const Entry& entry : kTable)
        if (std::strcmp(entry.machine, machine) == 0)
            return entry.architecture;
    if (std::strncmp(machine, "arm", 3) == 0)
        return PROCESSOR_ARCHITECTURE_ARM;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

WORD BuildArchitecture() {
#if defined(__x86_64__)
    return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
    return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    return PROCESSOR_ARCHITECTURE_ARM;
#else
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

void FillSystemInfo(LPSYSTEM_INFO info, WORD architecture) {
    std::memset(info, 0, sizeof(*info));
    info->wProcessorArchitecture = architecture;
    long pageSize = sysconf(_SC_PAGESIZE);
    info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    info->dwAllocationGranularity = info->dwPageSize;
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    const unsigned bits = sizeof(DWORD_PTR) * 8;
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= bits
                                      ? ~static_cast<DWORD_PTR>(0)
                                      : (static_cast<DWORD_PTR>(1) << info->dwNumberOfProcessors) - 1;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~static_cast<uintptr_t>(0) >> 17);
}

// A system service is a process that the init system started: systemd marks its services with
// INVOCATION_ID; other init systems leave a daemon as a child of process 1 without a terminal.
bool RunsAsService() {
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation && *invocation)
        return true;
    if (getppid() != 1)
        return false;
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        close(tty);
        return false;
    }
    return true;
}

// Sub-authority values of the well-known identifiers that need no domain.
struct WellKnownSid {
    WELL_KNOWN_SID_TYPE type;
    BYTE authority;
    BYTE count;
    DWORD subAuthorities[2];
};

const WellKnownSid kWellKnownSids[] = {
    {WinNullSid, 0, 1, {0, 0}},
    {WinWorldSid, 1, 1, {0, 0}},
    {WinLocalSid, 2, 1, {0, 0}},
    {WinCreatorOwnerSid, 3, 1, {0, 0}},
    {WinCreatorGroupSid, 3, 1, {1, 0}},
    {WinCreatorOwnerServerSid, 3, 1, {2, 0}},
    {WinCreatorGroupServerSid, 3, 1, {3, 0}},
    {WinNtAuthoritySid, 5, 0, {0, 0}},
    {WinDialupSid, 5, 1, {1, 0}},
    {WinNetworkSid, 5, 1, {2, 0}},
    {WinBatchSid, 5, 1, {3, 0}},
    {WinInteractiveSid, 5, 1, {4, 0}},
    {WinServiceSid, 5, 1, {6, 0}},
    {WinAnonymousSid, 5, 1, {7, 0}},
    {WinProxySid, 5, 1, {8, 0}},
    {WinEnterpriseControllersSid, 5, 1, {9, 0}},
    {WinSelfSid, 5, 1, {10, 0}},
    {WinAuthenticatedUserSid, 5, 1, {11, 0}},
    {WinRestrictedCodeSid, 5, 1, {12, 0}},
    {WinTerminalServerSid, 5, 1, {13, 0}},
    {WinRemoteLogonIdSid, 5, 1, {14, 0}},
    {WinLocalSystemSid, 5, 1, {18, 0}},
    {WinLocalServiceSid, 5, 1, {19, 0}},
    {WinNetworkServiceSid, 5, 1, {20, 0}},
    {WinBuiltinDomainSid, 5, 1, {32, 0}},
    {WinBuiltinAdministratorsSid, 5, 2, {32, 544}},
    {WinBuiltinUsersSid, 5, 2, {32, 545}},
    {WinBuiltinGuestsSid, 5, 2, {32, 546}},
    {WinBuiltinPowerUsersSid, 5, 2, {32, 547}},
    {WinBuiltinAccountOperatorsSid, 5, 2, {32, 548}},
    {WinBuiltinSystemOperatorsSid, 5, 2, {32, 549}},
    {WinBuiltinPrintOperatorsSid, 5, 2, {32, 550}},
    {WinBuiltinBackupOperatorsSid, 5, 2, {32, 551}},
    {WinBuiltinReplicatorSid, 5, 2, {32, 552}},
};

// Binary identifier: revision 1, sub-authority count, 6-byte big-endian authority, then the
// sub-authorities as little-endian 32-bit values.
size_t SidSize(BYTE count) { return 8 + 4u * count; }

void EncodeSid(const WellKnownSid& sid, BYTE* out) {
    out[0] = 1;
    out[1] = sid.count;
    std::memset(out + 2, 0, 5);
    out[7] = sid.authority;
    for (BYTE i = 0; i < sid.count; ++i) {
        const DWORD value = sid.subAuthorities[i];
        const BYTE le[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                            static_cast<BYTE>(value >> 24)};
        std::memcpy(out + 8 + 4 * i, le, 4);
    }
}

const WellKnownSid* FindWellKnownSid(WELL_KNOWN_SID_TYPE type) {
    for (const WellKnownSid& sid : kWellKnownSids)
        if (sid.type == type)
            return &sid;
    return nullptr;
}

// Which well-known identifier the bytes spell, or null. The header says how many bytes follow.
const WellKnownSid* MatchSid(const BYTE* bytes) {
    if (bytes[0] != 1 || bytes[1] > 15)
        return nullptr;
    for (const WellKnownSid& sid : kWellKnownSids) {
        BYTE encoded[SECURITY_MAX_SID_SIZE];
        EncodeSid(sid, encoded);
        if (bytes[1] == sid.count && std::memcmp(bytes, encoded, SidSize(sid.count)) == 0)
            return &sid;
    }
    return nullptr;
}

} // namespace

DWORD WINAPI GetLastError() { return t_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec remaining;
    remaining.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    // A signal must not shorten the pause.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) { FillNow(localtime_r, lpSystemTime); }

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) { FillNow(gmtime_r, lpSystemTime); }

ULONGLONG WINAPI GetTickCount64() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(lpVersionInformation);
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(lpVersionInformation);
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (lpSystemInfo)
        FillSystemInfo(lpSystemInfo, BuildArchitecture());
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (!lpSystemInfo)
        return;
    struct utsname names;
    const WORD architecture = uname(&names) == 0 ? ArchitectureOf(names.machine) : BuildArchitecture();
    FillSystemInfo(lpSystemInfo, architecture);
}

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    if (!pSessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool self = dwProcessId == GetCurrentProcessId();
    if (self && RunsAsService()) {
        *pSessionId = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    const pid_t session = getsid(static_cast<pid_t>(dwProcessId));
    if (session < 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Session 0 is the services' session; an ordinary process never reports it.
    *pSessionId = session == 0 ? 1 : static_cast<DWORD>(session);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
    if (!lpszLongPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat info;
    if (stat(lpszLongPath, &info) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return 0;
    }
    const size_t length = std::strlen(lpszLongPath);
    if (!lpszShortPath || length + 1 > cchBuffer)
        return static_cast<DWORD>(length + 1);
    // The two buffers may be one and the same.
    std::memmove(lpszShortPath, lpszLongPath, length + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
    if (!lpszLongPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = 0;
    while (lpszLongPath[length])
        ++length;
    const std::string narrow = KxOs::Utf16ToUtf8(lpszLongPath, length);
    struct stat info;
    if (stat(narrow.c_str(), &info) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!lpszShortPath || length + 1 > cchBuffer)
        return static_cast<DWORD>(length + 1);
    std::memmove(lpszShortPath, lpszLongPath, (length + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
        // Moveable blocks would need LocalLock, which nothing here uses.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID, PSID pSid, DWORD* cbSid) {
    const WellKnownSid* sid = FindWellKnownSid(WellKnownSidType);
    if (!sid || !cbSid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(SidSize(sid->count));
    if (!pSid || *cbSid < needed) {
        *cbSid = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    EncodeSid(*sid, static_cast<BYTE*>(pSid));
    *cbSid = needed;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    if (TokenHandle) {
        // There are no token objects here; only the caller's own identity can be asked about.
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!SidToCheck || !IsMember) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* bytes = static_cast<const BYTE*>(SidToCheck);
    if (bytes[0] != 1 || bytes[1] > 15) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WellKnownSid* sid = MatchSid(bytes);
    bool member = false;
    if (sid) {
        switch (sid->type) {
        case WinWorldSid:
        case WinAuthenticatedUserSid:
        case WinBuiltinUsersSid: member = true; break;
        case WinLocalSystemSid: member = geteuid() == 0 && RunsAsService(); break;
        case WinBuiltinAdministratorsSid: member = geteuid() == 0; break;
        case WinServiceSid: member = RunsAsService(); break;
        case WinInteractiveSid: member = !RunsAsService(); break;
        default: break;
        }
    }
    *IsMember = member ? TRUE : FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
    return __atomic_exchange_n(&g_invalidParameterHandler, handler, __ATOMIC_ACQ_REL);
}

_invalid_parameter_handler _get_invalid_parameter_handler() {
    return __atomic_load_n(&g_invalidParameterHandler, __ATOMIC_ACQUIRE);
}

errno_t _splitpath_s(const char* path, char* drive, size_t driveNumberOfElements, char* dir, size_t dirNumberOfElements,
                     char* fname, size_t nameNumberOfElements, char* ext, size_t extNumberOfElements) {
    struct Part {
        char* buffer;
        size_t size;
    };
    Part parts[4] = {{drive, driveNumberOfElements},
                     {dir, dirNumberOfElements},
                     {fname, nameNumberOfElements},
                     {ext, extNumberOfElements}};
    bool valid = path != nullptr;
    for (const Part& part : parts)
        if ((part.buffer == nullptr) != (part.size == 0))
            valid = false;
    if (!valid) {
        for (const Part& part : parts)
            if (part.buffer && part.size)
                part.buffer[0] = '\0';
        ReportInvalidParameter();
        errno = EINVAL;
        return EINVAL;
    }

    const size_t length = std::strlen(path);
    size_t dirEnd = 0; // one past the last separator
    for (size_t i = 0; i < length; ++i)
        if (path[i] == '/' || path[i] == '\\')
            dirEnd = i + 1;
    size_t extStart = length;
    for (size_t i = length; i > dirEnd; --i)
        if (path[i - 1] == '.') {
            extStart = i - 1;
            break;
        }
    const size_t lengths[4] = {0, dirEnd, extStart - dirEnd, length - extStart};
    const size_t starts[4] = {0, 0, dirEnd, extStart};

    for (int i = 0; i < 4; ++i)
        if (parts[i].buffer && lengths[i] + 1 > parts[i].size) {
            for (const Part& part : parts)
                if (part.buffer)
                    part.buffer[0] = '\0';
            ReportInvalidParameter();
            errno = ERANGE;
            return ERANGE;
        }
    for (int i = 0; i < 4; ++i)
        if (parts[i].buffer) {
            std::memcpy(parts[i].buffer, path + starts[i], lengths[i]);
            parts[i].buffer[lengths[i]] = '\0';
        }
    return 0;
}
