// What each known reader shows of chat text, the bound past which none hides more, and the readings a
// value is scanned with.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "YmsgReaders.h"

namespace {

const std::string E = "\x1b";

// What each row shows, in the order of CYmsgReaders::kRows, and the bound.
struct ReaderCase {
    const char* name;
    std::string text;
    std::string prescribed, onePass, libpurple, html, bound;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class YmsgReaderRows : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(YmsgReaderRows, ShowWhatTheirReadersSee) {
    const ReaderCase& c = GetParam();
    ASSERT_EQ(4u, CYmsgReaders::kRowCount);
    const std::string* expected[] = {&c.prescribed, &c.onePass, &c.libpurple, &c.html};
    for (size_t r = 0; r < CYmsgReaders::kRowCount; ++r)
        EXPECT_EQ(*expected[r], CYmsgReaders::Render(CYmsgReaders::kRows[r], c.text)) << CYmsgReaders::kRows[r].name;
    EXPECT_EQ(c.bound, CYmsgReaders::Bound(c.text)) << "the bound";
}

const std::string kLrm = "\xE2\x80\x8E";
const std::string kShy = "\xC2\xAD";

INSTANTIATE_TEST_SUITE_P(
    Markup, YmsgReaderRows,
    ::testing::Values(
        ReaderCase{"Plain", "hello", "hello", "hello", "hello", "hello", "hello"},
        ReaderCase{"FontTagsClientsWrite", E + "[1m<font face=\"Arial\" size=\"10\">hi</font>" + E + "[x1m", "hi", "hi",
                   "hi", "hi", "hi"},
        ReaderCase{"ColourAndLinkCodes", "r" + E + "[#ff0000me" + E + "[31md " + E + "[lmx" + E + "[xlm", "red x",
                   "red x", "red x", "red x", "red x"},
        ReaderCase{"CodeWithoutItsEnd", "a" + E + "[31 b", "a[31 b", "a[31 b", "a[31 b", "a[31 b", "a[31 b"},
        // A ">" inside quotes: libpurple and HTML step over it, the module ends the tag there.
        ReaderCase{"QuotedGreaterInAFontTag", "block<font face='>'>me", "block'>me", "block'>me", "blockme", "blockme",
                   "blockme"},
        ReaderCase{"QuotedGreaterInABoldTag", "block<b x='>'>me", "block'>me", "block'>me", "blockme", "blockme",
                   "blockme"},
        ReaderCase{"QuotedGreaterInAClosingTag", "block</font x='>'>me", "block'>me", "block'>me", "blockme", "blockme",
                   "blockme"},
        // Tags that libpurple hides and the module shows.
        ReaderCase{"ColourNames", "block<red>me</blue><GREEN>!", "block<red>me</blue><GREEN>!",
                   "block<red>me</blue><GREEN>!", "blockme!", "blockme!", "blockme!"},
        ReaderCase{"SoundTags", "block<snd>me<snd x>", "block<snd>me<snd x>", "block<snd>me<snd x>", "blockme",
                   "blockme", "blockme"},
        ReaderCase{"KelvinSignInAColourName", "bl<blac\xE2\x84\xAA>ock", "bl<blac\xE2\x84\xAA>ock",
                   "bl<blac\xE2\x84\xAA>ock", "block", "block", "block"},
        // Text that libpurple shows and the module hides: its names end only at ">", " " or "/".
        ReaderCase{"UnknownTagToLibpurple", "<s blockme>", "", "", "<s blockme>", "", ""},
        ReaderCase{"TabEndsNoNameForLibpurple", "<b\tblockme>", "", "", "<b\tblockme>", "", ""},
        ReaderCase{"LineEndInAClosingTag", "</i\nblockme>", "", "", "</i\nblockme>", "", ""},
        ReaderCase{"SlashAsABlank", "sec<b/>ret", "secret", "secret", "secret", "secret", "secret"},
        // References: the module's few, none for libpurple, all of HTML's for an HTML view.
        ReaderCase{"HtmlNamesOfInvisibleCharacters", "block&lrm;me", "block&lrm;me", "block&lrm;me", "block&lrm;me",
                   "block" + kLrm + "me", "block" + kLrm + "me"},
        ReaderCase{"HtmlNamesAreCaseSensitive", "&NegativeThinSpace;&negativethinspace;",
                   "&NegativeThinSpace;&negativethinspace;", "&NegativeThinSpace;&negativethinspace;",
                   "&NegativeThinSpace;&negativethinspace;", "\xE2\x80\x8B&negativethinspace;",
                   "\xE2\x80\x8B&negativethinspace;"},
        // "&Lt;" is "<" to the module, U+226A to HTML: the bound takes the first row's reading.
        ReaderCase{"XmlNamesInAnyCase", "&AMP;&Lt;&shy;", "&<" + kShy, "&<" + kShy, "&AMP;&Lt;&shy;",
                   "&\xE2\x89\xAA" + kShy, "&<" + kShy},
        ReaderCase{"BareLegacyName", "bl&shyock", "bl&shyock", "bl&shyock", "bl&shyock", "bl" + kShy + "ock",
                   "bl" + kShy + "ock"},
        ReaderCase{"NumericReferences", "&#114;&#x65;&#X64;&#33", "red!", "red!", "&#114;&#x65;&#X64;&#33", "red!",
                   "red!"},
        ReaderCase{"NumericReferencesThatNameNothing", "&#0;&#xD800;&#150;", "&#0;&#xD800;\xC2\x96",
                   "&#0;&#xD800;\xC2\x96", "&#0;&#xD800;&#150;", "\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x80\x93",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xC2\x96"},
        // A number past 32 bits must not wrap around to a letter (2^32 + 's').
        ReaderCase{"NumericReferencePastAnyCharacter", "&#4294967411;", "&#4294967411;", "&#4294967411;",
                   "&#4294967411;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        ReaderCase{"ControlBytes", "b\x01lo" + E + "ck\t", "block\t", "block\t", "b\x01lo" + E + "ck\t", "block\t",
                   "block\t"},
        // An HTML view hides every tag and comment; a tag without its end hides the rest.
        ReaderCase{"OtherTagsAndComments", "bl<span>o<!-- x -->c</q>k", "bl<span>o<!-- x -->c</q>k",
                   "bl<span>o<!-- x -->c</q>k", "bl<span>o<!-- x -->c</q>k", "block", "block"},
        ReaderCase{"LessThanThatStartsNoTag", "1 < 2 <3", "1 < 2 <3", "1 < 2 <3", "1 < 2 <3", "1 < 2 <3", "1 < 2 <3"},
        ReaderCase{"TagWithoutItsEnd", "a<b c", "a<b c", "a<b c", "a<b c", "a", "a"},
        // After a "<" with no end libpurple takes no "<" for a tag any more.
        ReaderCase{"UnclosedQuoteEndsLibpurplesTags", "x<y 'z>w<b>v", "x<y 'z>wv", "x<y 'z>wv", "x<y 'z>w<b>v", "xwv",
                   "xwv"},
        // The prescribed clean-up's erasures join pieces into markup that the one pass does not see.
        ReaderCase{"CleanUpJoinsATag", "<" + E + "[1mb word>", "", "<b word>", "<b word>", "<b word>", ""},
        ReaderCase{"CleanUpJoinsACode", E + "[" + E + "[1mblockm", "", "blockm", "blockm", "blockm", ""},
        ReaderCase{"NothingJoinedIsReadAgain", "<<b>b>", "<b>", "<b>", "<b>", "<b>", "<b>"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(YmsgReaders, ReadingsAreDistinctTheFirstRowsFirst) {
    std::string first;
    std::vector<std::string> others;
    CYmsgReaders::Readings("block<font face='>'>me", first, others);
    EXPECT_EQ("block'>me", first);
    EXPECT_EQ(std::vector<std::string>{"blockme"}, others);
    // When every reader shows the same, that is the one reading.
    CYmsgReaders::Readings(E + "[1m<font face=\"Arial\">hi</font>" + E + "[x1m", first, others);
    EXPECT_EQ("hi", first);
    EXPECT_TRUE(others.empty());
    // A first reading cleaned to nothing stays empty; the others are never empty.
    CYmsgReaders::Readings("<s blockme>", first, others);
    EXPECT_EQ("", first);
    EXPECT_EQ(std::vector<std::string>{"<s blockme>"}, others);
}

// Texts made of pieces that the rows read differently.
std::string RandomText(std::mt19937& random) {
    static const char* const pieces[] = {"<font",   "<FONT face=\"x\">",
                                         "</font>", "<b>",
                                         "</i>",    "<s",
                                         "<red>",   " ",
                                         "'",       "\"",
                                         ">",       "=",
                                         "a",       "&",
                                         "&amp;",   "&lrm;",
                                         "&#65",    "#",
                                         "\x1b",    "\x1b[",
                                         "\x1b[1m", "m",
                                         "<!--",    "-->",
                                         "<",       "\t",
                                         "\x01"};
    std::uniform_int_distribution<size_t> count(0, 16);
    std::uniform_int_distribution<size_t> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
    std::string text;
    for (size_t i = count(random); i > 0; --i)
        text += pieces[pick(random)];
    return text;
}

TEST(YmsgReaders, WhereAllAgreeEveryRowAndTheBoundShowTheSame) {
    std::mt19937 random(20261231);
    size_t agreed = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string text = RandomText(random);
        std::string shown;
        if (!CYmsgReaders::AllAgree(text, &shown))
            continue;
        ++agreed;
        for (size_t r = 0; r < CYmsgReaders::kRowCount; ++r)
            ASSERT_EQ(shown, CYmsgReaders::Render(CYmsgReaders::kRows[r], text))
                << CYmsgReaders::kRows[r].name << " for [" << text << "]";
        ASSERT_EQ(shown, CYmsgReaders::Bound(text)) << "for [" << text << "]";
    }
    EXPECT_GT(agreed, 1000u) << "the generator should give many texts that all read alike";
}

TEST(YmsgReaders, HonestMarkupIsReadInOnePass) {
    for (const std::string& text :
         {std::string("plain"),
          "<font face=\"Comic Sans MS\" size=\"12\">" + E + "[#ff0010mbig " + E + "[2mnews" + E + "[x2m</font>",
          std::string("<FADE #ff0000,#00ff00>x</fade><alt #1,#2>y</ALT><b>b</b><i>i</i><u>u</u>"),
          std::string("fish & chips, 5 > 3")}) {
        std::string shown;
        EXPECT_TRUE(CYmsgReaders::AllAgree(text, &shown)) << text;
    }
}

} // namespace
