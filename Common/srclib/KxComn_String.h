// KxCommon::String: printf-style formatting into growable narrow strings, and path text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "KxComn_StringException.h"

#if defined(__clang__)
#define KXSTR_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KXSTR_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

namespace KxCommon {
namespace String {

// Size in bytes of the first buffer a format attempt (and an ini read) uses: 256.
size_t GetFormatBufferSize();
// The step a buffer that was too small grows by: 256. A second format attempt takes the first
// size + k steps that holds the text (the first attempt tells its length).
size_t GetFormatBufferGrowth();

// Replaces output with the whole formatted text (C99 printf semantics) and returns true.
// Throws String::Exception* with code 6 when no buffer can be allocated, and with code 87 when the
// formatter reports an error other than a too-small buffer (an invalid conversion).
bool Format(std::string& output, const char* format, ...) KXSTR_PRINTF_FORMAT(2, 3);
bool FormatV(std::string& output, const char* format, va_list args);

// Appends the platform path separator unless text is empty or already ends with one.
void AppendBackslash(std::string& text);

} // namespace String
} // namespace KxCommon
