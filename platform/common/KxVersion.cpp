#include "KxVersion.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace KxOs {

namespace {

constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;

std::mutex g_lock;
OSVERSIONINFOEXA g_reported;
std::atomic<bool> g_isReported{false};

} // namespace

BOOL QueryVersion(OSVERSIONINFOA* info) {
    if (!g_isReported.load())
        return GetVersionExA(info);
    if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                            info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(kErrorInsufficientBuffer);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_reported.dwOSVersionInfoSize == 0) {
        SetLastError(kErrorInvalidParameter);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    std::memcpy(info, &g_reported, size);
    info->dwOSVersionInfoSize = size;
    return TRUE;
}

void SetReportedVersion(const OSVERSIONINFOEXA* version) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (version != nullptr)
        std::memcpy(&g_reported, version, sizeof g_reported);
    g_isReported.store(version != nullptr);
}

bool IsVersionReported() { return g_isReported.load(); }

} // namespace KxOs
