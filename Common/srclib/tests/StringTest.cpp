/*
 * Exercises the string formatter and the helper that ends a path with a separator. The formatter
 * tries a buffer and moves on to a bigger one when the text does not fit, so the lengths are
 * chosen around those sizes. The last test covers a conversion the C library may reject, which
 * must end in an exception and not in ever larger buffers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "KxComn_String.h"
#include "KxPlatform.h"

namespace String = KxCommon::String;

TEST(StringFormat, DefaultSizing) {
    EXPECT_EQ(String::GetFormatBufferSize(), 256u);
    EXPECT_EQ(String::GetFormatBufferGrowth(), 256u);
}

TEST(StringFormat, WholeTextAcrossAttemptBoundaries) {
    // 255 characters fit the first 256-byte attempt; 256 need the next, and so on.
    for (size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 512u, 767u, 5000u, 70000u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        // Old content must be replaced, not added to; at length 0 the result has to be empty.
        std::string out = "stale";
        ASSERT_TRUE(String::Format(out, "%s", text.c_str()));
        EXPECT_EQ(out, text);
    }
}

TEST(StringFormat, ConversionsAndPadding) {
    std::string out;
    // %05.1f pads to five characters with zeros, so 1.3 becomes 001.3.
    String::Format(out, "%u|%d|%05.1f|%x|%s|%c", 4294967295u, -7, 1.3, 0xBEEFu, "", 'z');
    EXPECT_EQ(out, "4294967295|-7|001.3|beef||z");
    // %ls is a wide string in a narrow format (C99), on every build.
    String::Format(out, "[%ls]", L"wide");
    EXPECT_EQ(out, "[wide]");
    // A long prefix pushes the conversions past the first buffer; all arguments survive the retry.
    std::string prefix(300, '-');
    String::Format(out, "%s%d:%s", prefix.c_str(), 42, "end");
    EXPECT_EQ(out, prefix + "42:end");
}

TEST(StringAppendBackslash, AddsOneSeparatorOnlyWhereMissing) {
    const std::string sep(1, KxOs::kPathSeparator);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"folder", "folder" + sep},
        {"a" + sep + "b", "a" + sep + "b" + sep},
        {"folder" + sep, "folder" + sep},
        {sep, sep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        String::AppendBackslash(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(StringFormat, FormatterErrorThrowsInsteadOfGrowingForever) {
    char probe[64];
    // Whether a lone surrogate converts depends on the C library, so the same conversion is probed
    // first and Format has to agree with the outcome.
    const bool fails = std::snprintf(probe, sizeof(probe), "[%ls]", L"\xD800") < 0;
    std::string out;
    try {
        EXPECT_TRUE(String::Format(out, "[%ls]", L"\xD800"));
        EXPECT_FALSE(fails) << "the formatter rejects this conversion, Format must throw";
    } catch (String::Exception* e) {
        // Thrown as a pointer, so it is deleted here once the code is checked.
        std::unique_ptr<String::Exception> owned(e);
        EXPECT_TRUE(fails);
        EXPECT_EQ(e->GetErrorCode(), 87u);
    }
}
