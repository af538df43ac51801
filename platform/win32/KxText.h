// Code-page conversion and path-name text: the real API, plus the portable helpers that both
// builds share (UTF-16 is the native wide text here).
#pragma once

#include "KxTypes.h"

#include <shlwapi.h>

#include <string>

namespace KxOs {

const char kPathSeparator = '\\';

// wchar_t is UTF-16 here: the units are copied. Null gives an empty string.
std::u16string WideToUtf16(const wchar_t* text);
// Stops at a zero unit or after maxUnits units.
std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits);
// Converts exactly n units; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t n);
// Ill-formed sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

} // namespace KxOs
