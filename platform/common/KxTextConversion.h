// The text conversions that both sides of the layer provide, with the same signatures: between
// UTF-8, UTF-16 (the trace library's wide text) and the platform's wchar_t.
#pragma once

#include <cstddef>
#include <string>

namespace KxOs {

// wchar_t text as UTF-16: on Windows (UTF-16) the units are copied; on Linux (UTF-32) code points
// above U+FFFF become surrogate pairs, invalid ones U+FFFD. Null gives an empty string.
std::u16string WideToUtf16(const wchar_t* text);
// Stops at a zero unit or after maxUnits units; where wchar_t is UTF-32, lone surrogates become
// U+FFFD.
std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits);
// Converts exactly n units; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t n);
// Ill-formed sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

} // namespace KxOs
