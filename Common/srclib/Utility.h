// KxCommon::Utility: probes of the process environment. Each probe returns whether the probe
// itself worked, delivers its answer through an out-parameter and, when pError is given, stores a
// Win32 error code there (0 on success). Nothing here throws.
#pragma once

#include <cstdint>
#include <string>

#include "KxComn_OsVersion.h"

namespace KxCommon {
namespace Utility {

// Operating-system kinds of CheckOsVersion.
enum OsKind : uint32_t {
    kOsWinMe = 0,       // 9x family 4.90
    kOs9x = 1,          // 9x family
    kOsWin2000 = 2,     // NT 5.0
    kOsServer2003 = 3,  // NT 5.2 server
    kOsWinXP = 4,       // NT 5.1 workstation
    kOsWinXP64 = 5,     // NT 5.2 workstation
    kOsWinXPAny = 6,    // NT 5.1 or 5.2 workstation
    kOsNt6x86 = 7,      // NT 6.x, native processor not AMD64
    kOsNt6Amd64 = 8,    // NT 6.x, native processor AMD64
    kOsNt6 = 9,         // NT 6.x
    kOsNt = 10,         // NT family
    kOsNt5OrLater = 11, // NT 5.0 or later
    kOsXPOrLater = 12,  // NT 5.1 or later
    kOsNt6OrLater = 13, // NT 6.0 or later
};

// True when version is of the given kind (false for an unknown kind). nativeAmd64 is consulted
// by kinds 7 and 8 only.
bool MatchesOsKind(uint32_t kind, const OsVersion& version);
// True when the system is of the given kind; false for an unknown kind or after a failed version
// query (see GetOsVersionError). The version is read once per process.
bool CheckOsVersion(uint32_t kind);
// The GetLastError value of the failed version query, 0 if none failed.
uint32_t GetOsVersionError();
// True when the machine's native processor architecture is AMD64.
bool IsNativeAmd64();
// sessionId: the current process's session, 0xFFFFFFFF unless the probe worked.
bool GetCurrentSessionId(uint32_t& sessionId, uint32_t* pError = nullptr);
// member: whether the calling thread's effective token holds the well-known identifier sidType
// (a WELL_KNOWN_SID_TYPE value); false unless the probe worked.
bool IsTokenMember(bool& member, int sidType, uint32_t* pError = nullptr);
// service: whether the process runs as a service (session 0 on NT 6 and later, the local-system
// account before); false unless the probe worked.
bool IsServiceProcess(bool& service, uint32_t* pError = nullptr);
// The folder of the process's executable (short form) with a trailing separator, or "" on failure
// (a failed call, and also a path cut to fit a buffer).
std::string GetApplicationPath();

} // namespace Utility
} // namespace KxCommon
