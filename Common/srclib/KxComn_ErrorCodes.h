// The Win32 error numbers the common library reports (through its exceptions and SetLastError,
// next to a false or null result) or looks for. One place, so that a number means the same in
// every file; callers compare against them as they would against GetLastError().
#pragma once

#include <cstdint>

namespace KxCommon {

// A library, function or handle the call needs is not there (not loaded, not bound, not found).
constexpr uint32_t kErrorInvalidHandle = 6;
// No memory for a buffer or copy. The library has always reported it with 6, not with Windows'
// 8: callers and logs know it by that number.
constexpr uint32_t kErrorNotEnoughMemory = 6;
// The running Windows is too old for the probe.
constexpr uint32_t kErrorNotSupported = 50;
// A null or empty argument where a value is needed.
constexpr uint32_t kErrorInvalidParameter = 87;
// A system call wants a larger buffer; the library asks again with the size it names.
constexpr uint32_t kErrorInsufficientBuffer = 122;
// A required argument is missing (no name to load, no function to bind).
constexpr uint32_t kErrorBadArguments = 160;
// A library's initialisation routine failed; a load with retry tries again.
constexpr uint32_t kErrorDllInitFailed = 1114;
// The object is already loaded or bound.
constexpr uint32_t kErrorAlreadyExists = 5010;

} // namespace KxCommon
