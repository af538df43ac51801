// The clean-up of message text: what a reader is shown, and the linear passes against the
// erasure-by-erasure loop they stand in for.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "YmsgMarkup.h"
#include "YmsgPacketParser.h"

namespace {

struct ReaderCase {
    const char* name;
    std::string text;
    std::string shown;
};

const std::string E = "\x1b";

class YmsgReaderText : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(YmsgReaderText, ShowsWhatAReaderSees) { EXPECT_EQ(GetParam().shown, CYmsgMarkup::ReaderText(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(
    Markup, YmsgReaderText,
    ::testing::Values(ReaderCase{"ColourCodes", "r" + E + "[#ff0000me" + E + "[31md", "red"},
                      ReaderCase{"LinkCodes", E + "[lmhttp://x" + E + "[xlm", "http://x"},
                      ReaderCase{"CodeWithoutItsEnd", "a" + E + "[31 b", "a[31 b"},
                      ReaderCase{"TagsInAnyCase", "<FONT face=\"x\">a</Font><B>b</b><i>c</I><u>d</U><s>e</S>", "abcde"},
                      ReaderCase{"FadeAndAlt", "<fade #ff0000,#0000ff>f</fade><alt #ff0000,#00ff00>g</alt>", "fg"},
                      ReaderCase{"OtherTagsStay", "<bold>x</br><span>y", "<bold>x</br><span>y"},
                      ReaderCase{"TagWithoutItsEnd", "a<font face=x", "a<font face=x"},
                      ReaderCase{"NumericReferences", "&#114;&#x65;&#X64;&#33", "red!"},
                      ReaderCase{"NamedReferences", "&lt;&GT;&amp;&quot;&apos;", "<>&\"'"},
                      ReaderCase{"InvisibleNamedReference", "ba&shy;d",
                                 "ba\xC2\xAD"
                                 "d"},
                      ReaderCase{"ReferencesThatNameNothingStay", "&#0; &#xD800; &#1114112; &bogus; &",
                                 "&#0; &#xD800; &#1114112; &bogus; &"},
                      ReaderCase{"DecodedOnce", "&amp;lt;", "&lt;"},
                      ReaderCase{"ControlBytesAreInvisible",
                                 std::string("b\x01l\x7fo\x1b"
                                             "ck\t\r\n",
                                             11),
                                 "block\t\r\n"},
                      ReaderCase{"NothingJoinedIsReadAgain", "<<b>b>", "<b>"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(YmsgMarkup, Utf8IsWellFormedOnly) {
    for (const char* text : {"", "plain ascii text", "caf\xC3\xA9", "\xE2\x80\x8B", "\xED\x9F\xBF", "\xF0\x90\x80\x80",
                             "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(CYmsgMarkup::IsUtf8(text, strlen(text))) << text;
    // A lone byte, a cut sequence, overlong forms, a surrogate, a value past U+10FFFF.
    for (const char* text : {"bl\xADock", "a\xC3", "\xE2\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",
                             "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "longer ascii run\xFF"})
        EXPECT_FALSE(CYmsgMarkup::IsUtf8(text, strlen(text))) << text;
    EXPECT_EQ("bl\xC2\xADock \xC3\xBF", CYmsgMarkup::Latin1ToUtf8("bl\xADock \xFF", 8));
}

// Texts made of the pieces that the loop's erasures can join into new tags and codes.
std::string RandomMarkup(std::mt19937& random) {
    static const char* const pieces[] = {"<font", "<fo", "nt", ">", "a",   " ", "\x1b[", "\x1b", "[",
                                         "1m",    "2m",  "4m", "x", "x1m", "m", "<",     "font"};
    std::uniform_int_distribution<size_t> count(0, 24);
    std::uniform_int_distribution<size_t> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
    std::string text;
    for (size_t i = count(random); i > 0; --i)
        text += pieces[pick(random)];
    return text;
}

TEST(YmsgMarkup, LinearPassesGiveWhatTheStepwiseLoopGives) {
    CYmsgPacketParser parser;
    std::mt19937 random(20261231);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomMarkup(random);
        ASSERT_EQ(parser.RemoveFormattingStepwise(text), CYmsgMarkup::RemoveCodes(CYmsgMarkup::RemoveFontTags(text)))
            << "for [" << text << "]";
    }
}

} // namespace
