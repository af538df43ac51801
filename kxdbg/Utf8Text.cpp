#include "Utf8Text.h"

#include <cstdint>

namespace KxDbg {

namespace {

void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

void Utf8Text::AppendUtf16(std::string& out, const char16_t* text) {
    for (const char16_t* p = text; *p != u'\0'; ++p) {
        const char16_t u = *p;
        if (IsHigh(u) && IsLow(p[1])) {
            AppendCodePoint(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00));
            ++p;
        } else if (IsHigh(u) || IsLow(u)) {
            AppendCodePoint(out, 0xFFFD);
        } else {
            AppendCodePoint(out, u);
        }
    }
}

} // namespace KxDbg
