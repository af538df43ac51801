// KxCommon::Utility::OsVersion: the facts CheckOsVersion classifies.
#pragma once

#include <cstdint>

namespace KxCommon {
namespace Utility {

struct OsVersion {
    uint32_t platformId; // 1 the 9x family, 2 the NT family
    uint32_t major;
    uint32_t minor;
    uint8_t productType; // 1 workstation, 2 domain controller, 3 server
    bool nativeAmd64;    // the native processor architecture is AMD64
};

} // namespace Utility
} // namespace KxCommon
