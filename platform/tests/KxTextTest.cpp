// Code-page conversions, file-name parts and the UTF-16 helpers.
#include "KxPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::u16string Widen(const char* utf8, int length = -1) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    std::u16string out(static_cast<size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0) {
        EXPECT_EQ(size, MultiByteToWideChar(CP_UTF8, 0, utf8, length, reinterpret_cast<LPWSTR>(&out[0]), size));
    }
    return out;
}

std::string Narrow(const std::u16string& wide) {
    const LPCWSTR text = reinterpret_cast<LPCWSTR>(wide.data());
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        EXPECT_EQ(size, WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr));
    }
    return out;
}

struct CodecCase {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

const CodecCase kWellFormed[] = {
    {"ASCII", "Hello", u"Hello"},
    {"two-byte sequence", "caf\xC3\xA9", u"caf\u00E9"},
    {"three-byte sequence", "\xE2\x82\xAC 5", u"\u20AC 5"},
    {"four-byte sequence to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(CodePageTest, ConvertsWellFormedTextBothWays) {
    for (const CodecCase& c : kWellFormed) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.utf16, Widen(c.utf8.data(), static_cast<int>(c.utf8.size())));
        EXPECT_EQ(c.utf8, Narrow(c.utf16));
        EXPECT_EQ(c.utf16, KxOs::Utf8ToUtf16(c.utf8));
        EXPECT_EQ(c.utf8, KxOs::Utf16ToUtf8(c.utf16.data(), c.utf16.size()));
    }
}

const CodecCase kIllFormed[] = {
    {"byte that never starts a sequence",
     "a\xFF"
     "b",
     u"a\uFFFD"
     "b"},
    {"stray continuation byte",
     "a\x80"
     "b",
     u"a\uFFFD"
     "b"},
    {"sequence cut short at the end", "a\xE2\x82", u"a\uFFFD"},
    {"sequence cut short by ASCII",
     "\xE2\x82"
     "z",
     u"\uFFFD"
     "z"},
};

TEST(CodePageTest, IllFormedUtf8BecomesReplacementCharacters) {
    for (const CodecCase& c : kIllFormed) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.utf16, Widen(c.utf8.data(), static_cast<int>(c.utf8.size())));
        EXPECT_EQ(c.utf16, KxOs::Utf8ToUtf16(c.utf8));
    }
    // The strict flag turns the same input into an error.
    WCHAR out[8];
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(CodePageTest, LoneSurrogateBecomesReplacementCharacter) {
    const std::u16string lone(1, static_cast<char16_t>(0xD800));
    EXPECT_EQ("\xEF\xBF\xBD", Narrow(lone));
    EXPECT_EQ("\xEF\xBF\xBD", KxOs::Utf16ToUtf8(lone.data(), lone.size()));
}

TEST(CodePageTest, LengthRules) {
    WCHAR wide[8];
    // -1: zero-terminated input, the terminator converted and counted.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8));
    EXPECT_EQ(0, wide[3]);
    // An explicit length converts exactly that many bytes, without a terminator.
    EXPECT_EQ(2, MultiByteToWideChar(CP_UTF8, 0, "abc", 2, wide, 8));
    // Too small: 0 and ERROR_INSUFFICIENT_BUFFER.
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // An empty input is a bad argument, not an empty result.
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    const WCHAR source[] = {'x', 0xE9, 0};
    char narrow[8];
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, source, -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ("x\xC3\xA9", narrow);
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, source, -1, narrow, 3, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
#ifndef _WIN32
    // UTF-8 has no default character to report (Wine accepts the argument and ignores it).
    BOOL usedDefault = FALSE;
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, source, -1, narrow, 8, nullptr, &usedDefault));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
#endif
}

TEST(CodePageTest, AnsiPageCarriesAscii) {
    WCHAR wide[8];
    ASSERT_EQ(3, MultiByteToWideChar(CP_ACP, 0, "ab", -1, wide, 8));
    char narrow[8];
    ASSERT_EQ(3, WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ("ab", narrow);
}

#ifndef _WIN32
TEST(CodePageTest, AnsiPageIsUtf8OnLinux) {
    const std::u16string expected = u"\u20AC";
    WCHAR wide[4];
    ASSERT_EQ(1, MultiByteToWideChar(CP_ACP, 0, "\xE2\x82\xAC", 3, wide, 4));
    EXPECT_EQ(expected[0], wide[0]);
}
#endif

TEST(PathTextTest, FindsTheFileNamePart) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt"},
        {"a\\b\\c.txt", "c.txt"},
        {"..\\lib\\BufferedSession.cpp", "BufferedSession.cpp"},
        {"../lib\\mixed.cpp", "mixed.cpp"},
        {"name", "name"},
        {"", ""},
        {"dir\\", "dir\\"},
        {"a/b/", "b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.name, PathFindFileNameA(c.path));
        const std::u16string wide = KxOs::Utf8ToUtf16(c.path);
        const WCHAR* widePath = reinterpret_cast<const WCHAR*>(wide.c_str());
        EXPECT_EQ(KxOs::Utf8ToUtf16(c.name), reinterpret_cast<const char16_t*>(PathFindFileNameW(widePath)));
    }
}

TEST(PathTextTest, SeparatorMatchesThePlatform) {
#ifdef _WIN32
    EXPECT_EQ('\\', KxOs::kPathSeparator);
#else
    EXPECT_EQ('/', KxOs::kPathSeparator);
#endif
}

TEST(Utf16HelpersTest, WideTextRoundTrips) {
    EXPECT_EQ(u"a\u00E9\U0001F600", KxOs::WideToUtf16(L"a\u00E9\U0001F600"));
    EXPECT_EQ(L"a\u00E9\U0001F600", KxOs::Utf16ToWide(u"a\u00E9\U0001F600", 16));
    EXPECT_EQ(u"", KxOs::WideToUtf16(nullptr));
    EXPECT_EQ(L"", KxOs::Utf16ToWide(nullptr, 4));
}

TEST(Utf16HelpersTest, Utf16ToWideStopsAtZeroOrLimit) {
    const char16_t text[] = u"abc\0def";
    EXPECT_EQ(L"abc", KxOs::Utf16ToWide(text, 8));
    EXPECT_EQ(L"ab", KxOs::Utf16ToWide(text, 2));
    EXPECT_EQ(L"", KxOs::Utf16ToWide(text, 0));
}

TEST(Utf16HelpersTest, Utf16ToUtf8ConvertsExactlyNUnits) {
    const char16_t text[] = u"ab\0cd";
    EXPECT_EQ(std::string("ab\0c", 4), KxOs::Utf16ToUtf8(text, 4));
    EXPECT_EQ("", KxOs::Utf16ToUtf8(text, 0));
}

} // namespace
