// The policy reads words as a person does: the folding table of both builds, the legacy charsets,
// and (on the linux build, which has ICU) the generated tables of the win32 build against ICU.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "FoldingCases.h"
#include "ScanPolicy.h"
#include "TextFolder.h"

#ifndef _WIN32
#include <unicode/normalizer2.h>

#include "FoldTables.h"
#endif

namespace {

ScanSettings SettingsOf(unsigned flags) {
    ScanSettings settings;
    settings.bKeepMarks = (flags & kFoldKeepMarks) != 0;
    settings.bConfusables = (flags & kFoldConfusables) != 0;
    if (flags & kFoldShiftJis)
        settings.legacyCharset = "Shift_JIS";
    return settings;
}

void Configure(ScanPolicy& policy, unsigned flags) {
    std::string error;
    ASSERT_TRUE(policy.Configure(SettingsOf(flags), error)) << error;
    for (const std::string& word : FoldingWords())
        ASSERT_TRUE(policy.AddWord(word, error)) << error;
}

class FoldingTableTest : public ::testing::TestWithParam<FoldingCase> {};

} // namespace

// Names the case in test listings in place of a byte dump.
void PrintTo(const FoldingCase& c, std::ostream* os) { *os << c.name; }

namespace {

TEST_P(FoldingTableTest, ReadsAsAPersonDoes) {
    const FoldingCase& c = GetParam();
    ScanPolicy policy;
    ASSERT_NO_FATAL_FAILURE(Configure(policy, c.settings));
    const ScanDecision d = policy.Decide(c.text.data(), c.text.size(), "bob");
    EXPECT_EQ(d.bBlock, c.block) << d.RuleText();
    if (c.block) {
        EXPECT_EQ(d.kind, ScanDecision::Kind::Word);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FoldingTableTest, ::testing::ValuesIn(FoldingCases()),
                         [](const ::testing::TestParamInfo<FoldingCase>& info) { return info.param.name; });

TEST(FoldingTest, WordsAreFoldedOnceAndAWordThatFoldsToNothingIsRefused) {
    ScanPolicy p;
    std::string error;
    ASSERT_TRUE(
        p.AddWord("\xef\xbc\xa2Lo\xcc\x88" // fullwidth B, o with a combining umlaut
                  "CK",
                  error));
    EXPECT_TRUE(p.Decide("block", 5, "x").bBlock);
    EXPECT_EQ(p.Decide("block", 5, "x").RuleText(),
              "word:\xef\xbc\xa2Lo\xcc\x88"
              "CK"); // the rule as the operator wrote it
    // Invisible characters and marks only.
    EXPECT_FALSE(p.AddWord("\xe2\x80\x8b\xcc\x81\xf3\xa0\x80\xa0", error));
    EXPECT_NE(error.find("empty once folded"), std::string::npos);
    EXPECT_EQ(p.WordCount(), 1u);
}

TEST(FoldingTest, TheLegacyCharsetDecodesOnlyLinesThatAreNotUtf8) {
    ScanPolicy p;
    std::string error;
    ScanSettings settings;
    settings.legacyCharset = "ISO-8859-1";
    ASSERT_TRUE(p.Configure(settings, error)) << error;
    ASSERT_TRUE(p.AddWord("caf\xc3\xa9", error));
    ASSERT_TRUE(
        p.AddWord("m\xfc"
                  "de", // a word typed in the legacy charset
                  error));
    EXPECT_EQ(p.LegacyCharsetName(), "ISO-8859-1");
    struct Case {
        std::string text;
        bool block;
        bool legacy;
    } cases[] = {
        {"caf\xe9", true, true},
        {"caf\xc3\xa9", true, false},
        {"plain", false, false},
        {"ok \xc3\xa9\nnot utf-8 \xe9", false, true},
        {"caf\xc3\xa9\ncaf\xe9", true, true}, // every line is read before the words are looked for
        {"M\xc3\x9c"
         "DE",
         true, false},
        {"\xc3", false, true}, // a cut sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScanDecision d = p.Decide(c.text.data(), c.text.size(), "x");
        EXPECT_EQ(d.bBlock, c.block);
        EXPECT_EQ(d.bLegacyCharset, c.legacy);
    }
}

TEST(FoldingTest, LegacyCharsetNames) {
    ScanPolicy p;
    std::string error;
    for (const char* name : {"windows-1252", "Shift_JIS", "ISO-8859-1", "1251", "932"}) {
        ScanSettings settings;
        settings.legacyCharset = name;
        EXPECT_TRUE(p.Configure(settings, error)) << name << ": " << error;
    }
    ScanSettings bad;
    bad.legacyCharset = "no-such-charset";
    EXPECT_FALSE(p.Configure(bad, error));
    EXPECT_NE(error.find("no-such-charset"), std::string::npos);
    EXPECT_EQ(p.LegacyCharsetName(), "932"); // the charset in use stays
}

TEST(FoldingTest, PatternsSeeTheTextWithoutInvisiblesAsWrittenAndInVisualOrder) {
    ScanPolicy p;
    std::string error;
    if (!p.AddPattern("^Se+cret$", error))
        GTEST_SKIP() << error;
    for (const std::string& text : {std::string("Se\xe2\x80\x8b"
                                                "ecret"),
                                    std::string("\xe2\x80\xae"
                                                "terceeS"),
                                    std::string("Se\xad"
                                                "cret")})
        EXPECT_TRUE(p.Decide(text.data(), text.size(), "x").bBlock) << text;
    EXPECT_FALSE(p.Decide("secret", 6, "x").bBlock); // case as written
}

#ifndef _WIN32
// The win32 build's way (the generated tables after the system's decompositions, here ICU's in
// the system's place) gives what ICU gives, for every code point alone and within text.
void IcuNormalize(std::u16string_view in, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString result =
        n->normalize(icu::UnicodeString(false, in.data(), static_cast<int32_t>(in.size())), status);
    out.assign(reinterpret_cast<const char16_t*>(result.getBuffer()), static_cast<size_t>(result.length()));
}

std::u16string Utf16(char32_t c) {
    std::u16string s;
    if (c >= 0x10000) {
        s += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
        s += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
        s += static_cast<char16_t>(c);
    }
    return s;
}

void ExpectSameAsIcu(const std::u16string& text, const char* what) {
    for (bool keepMarks : {false, true}) {
        std::u16string icu, tables, icuSkeleton, tablesSkeleton;
        TextFolder::Fold(text, keepMarks, icu);
        FoldTables::Fold(text, keepMarks, &IcuNormalize, tables);
        ASSERT_EQ(icu, tables) << what << " keepMarks " << keepMarks;
        TextFolder::Skeleton(icu, keepMarks, icuSkeleton);
        FoldTables::Skeleton(icu, keepMarks, &IcuNormalize, tablesSkeleton);
        ASSERT_EQ(icuSkeleton, tablesSkeleton) << what << " keepMarks " << keepMarks;
    }
    ASSERT_EQ(TextFolder::NeedsVisualOrder(text), FoldTables::NeedsVisualOrder(text)) << what;
}

TEST(FoldTablesTest, EveryCodePointFoldsAsIcuFoldsIt) {
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const std::u16string alone = Utf16(c);
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsIcu(alone, ("U+" + Hex(c)).c_str()));
        // Behind a base letter and before a mark, where it can compose or reorder.
        if (c % 7 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectSameAsIcu(u"A" + alone + u"\u0323\u0301", ("A U+" + Hex(c)).c_str()));
        }
    }
}

TEST(FoldTablesTest, TextsMixingEveryKindFoldAsIcuFoldsThem) {
    // Letters, capitals, marks of several classes, compatibility forms, ignorables, Hangul jamo
    // and syllables, Greek with its iota subscript, right-to-left letters.
    const char32_t alphabet[] = {'a',    'B',    0xdf,   0x130,   0x300,  0x316,  0x345,  0x1d165, 0x1d16d, 0xff21,
                                 0xfb01, 0x3164, 0x200d, 0xe0041, 0x1100, 0x1161, 0x11a8, 0xac00,  0x1f80,  0x3a3,
                                 0x5d0,  0x5b4,  0x627,  0x651,   0x1e9e, 0x2126, 0x212b, 0x85,    0x41,    0x30a};
    std::mt19937 random(17);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        const size_t length = random() % 12;
        for (size_t i = 0; i < length; ++i)
            text += Utf16(alphabet[random() % (sizeof alphabet / sizeof alphabet[0])]);
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsIcu(text, "mixed text"));
    }
}
#endif

} // namespace
