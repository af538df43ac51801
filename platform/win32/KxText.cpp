#include "KxText.h"

#include <climits>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");

namespace KxOs {

std::u16string WideToUtf16(const wchar_t* text) {
    std::u16string out;
    if (!text)
        return out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(*text));
    return out;
}

std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits) {
    std::wstring out;
    if (!text)
        return out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i)
        out.push_back(static_cast<wchar_t>(text[i]));
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t n) {
    if (!text || n == 0 || n > static_cast<size_t>(INT_MAX))
        return std::string();
    const LPCWSTR wide = reinterpret_cast<LPCWSTR>(text);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), &out[0], size, nullptr, nullptr);
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::u16string();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return std::u16string();
    std::u16string out(static_cast<size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(&out[0]),
                        size);
    return out;
}

} // namespace KxOs
