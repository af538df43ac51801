#include "KxText.h"
#include "KxKernel.h"

#include <cstring>

namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos]. An ill-formed sequence consumes its maximal valid
// prefix (at least one byte) and yields U+FFFD with *bad set, the rule that keeps one replacement
// per broken piece instead of one per byte or per stretch.
char32_t DecodeUtf8(const unsigned char* text, size_t length, size_t& pos, bool* bad) {
    const unsigned char lead = text[pos++];
    if (lead < 0x80)
        return lead;
    int following;
    unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        *bad = true;
        return kReplacement;
    }
    for (int i = 0; i < following; ++i) {
        if (pos >= length || text[pos] < low || text[pos] > high) {
            *bad = true;
            return kReplacement;
        }
        value = (value << 6) | (text[pos++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point from UTF-16 units; a lone surrogate yields U+FFFD with *bad set.
char32_t DecodeUtf16(const char16_t* text, size_t length, size_t& pos, bool* bad) {
    const char16_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit <= 0xDBFF && pos < length && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        const char16_t trail = text[pos++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (trail - 0xDC00);
    }
    *bad = true;
    return kReplacement;
}

std::u16string DecodeUtf8String(const unsigned char* text, size_t length, bool* bad) {
    std::u16string out;
    out.reserve(length);
    for (size_t pos = 0; pos < length;)
        AppendUtf16(out, DecodeUtf8(text, length, pos, bad));
    return out;
}

std::string EncodeUtf8String(const char16_t* text, size_t length, bool* bad) {
    std::string out;
    out.reserve(length * 3);
    for (size_t pos = 0; pos < length;)
        AppendUtf8(out, DecodeUtf16(text, length, pos, bad));
    return out;
}

bool IsUtf8Page(UINT codePage) { return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8; }

template <typename Char>
Char* FindFileName(const Char* path) {
    if (!path)
        return nullptr;
    const Char* name = path;
    for (const Char* p = path; *p; ++p)
        if ((*p == '/' || *p == '\\') && p[1] && p[1] != '/' && p[1] != '\\')
            name = p + 1;
    return const_cast<Char*>(name);
}

} // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!IsUtf8Page(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    bool bad = false;
    const std::u16string wide = DecodeUtf8String(reinterpret_cast<const unsigned char*>(lpMultiByteStr), length, &bad);
    if (bad && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchWideChar == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        std::memcpy(lpWideCharStr, wide.data(), static_cast<size_t>(cchWideChar) * sizeof(WCHAR));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!IsUtf8Page(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) || (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The ANSI page accepts the flags that only tune best-fit mapping; UTF-8 maps everything.
    const DWORD allowed = CodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0x0670u;
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t length = static_cast<size_t>(cchWideChar);
    if (cchWideChar == -1) {
        length = 0;
        while (lpWideCharStr[length])
            ++length;
        ++length;
    }
    bool bad = false;
    const std::string narrow = EncodeUtf8String(lpWideCharStr, length, &bad);
    if (bad && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbMultiByte)) {
        std::memcpy(lpMultiByteStr, narrow.data(), static_cast<size_t>(cbMultiByte));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath) { return FindFileName(pszPath); }

LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath) { return FindFileName(pszPath); }

namespace KxOs {

std::u16string WideToUtf16(const wchar_t* text) {
    std::u16string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        const char32_t cp = static_cast<char32_t>(*text);
        const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        AppendUtf16(out, valid ? cp : kReplacement);
    }
    return out;
}

std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits) {
    std::wstring out;
    if (!text)
        return out;
    size_t length = 0;
    while (length < maxUnits && text[length])
        ++length;
    bool bad = false;
    for (size_t pos = 0; pos < length;)
        out.push_back(static_cast<wchar_t>(DecodeUtf16(text, length, pos, &bad)));
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t n) {
    if (!text)
        return std::string();
    bool bad = false;
    return EncodeUtf8String(text, n, &bad);
}

std::u16string Utf8ToUtf16(const std::string& text) {
    bool bad = false;
    return DecodeUtf8String(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &bad);
}

} // namespace KxOs
