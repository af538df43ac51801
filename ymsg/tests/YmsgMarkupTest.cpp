// The prescribed clean-up of message text: the linear passes against the erasure-by-erasure loop
// they stand in for, and the positions they keep.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "YmsgMarkup.h"
#include "YmsgPacketParser.h"

namespace {

// Texts made of the pieces that the loop's erasures can join into new tags and codes.
std::string RandomMarkup(std::mt19937& random) {
    static const char* const pieces[] = {"<font", "<fo", "nt",  ">", "a", " ",    "\x1b[", "\x1b", "[",    "1m", "2m",
                                         "4m",    "x",   "x1m", "m", "<", "font", "<f",    "ont",  "<fon", "t"};
    std::uniform_int_distribution<size_t> count(0, 24);
    std::uniform_int_distribution<size_t> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
    std::string text;
    for (size_t i = count(random); i > 0; --i)
        text += pieces[pick(random)];
    return text;
}

TEST(YmsgMarkup, LinearPassesGiveWhatTheStepwiseLoopGives) {
    CYmsgPacketParser parser;
    // Erasures that join a tag twice in a row, the second time from more of the output.
    for (const char* text : {"<fon<fo<font>nt>t>", "<fo<f<font>ont>nt>x"})
        EXPECT_EQ(parser.RemoveFormattingStepwise(text), CYmsgMarkup::Clean(text)) << "for [" << text << "]";
    std::mt19937 random(20261231);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomMarkup(random);
        const std::string stepwise = parser.RemoveFormattingStepwise(text);
        ASSERT_EQ(stepwise, CYmsgMarkup::Clean(text)) << "for [" << text << "]";
        // The positions kept are those of the bytes left, in order.
        std::vector<uint32_t> index;
        const std::string cleaned = CYmsgMarkup::Clean(text, &index);
        ASSERT_EQ(cleaned.size(), index.size());
        for (size_t k = 0; k < index.size(); ++k) {
            ASSERT_LT(index[k], text.size());
            ASSERT_EQ(text[index[k]], cleaned[k]) << "for [" << text << "] at " << k;
            if (k > 0) {
                ASSERT_LT(index[k - 1], index[k]);
            }
        }
    }
}

TEST(YmsgMarkup, PlainTextHoldsNothingAReaderActsOn) {
    for (const char* text : {"", "plain text, with tabs\tand line ends\r\n", "caf\xC3\xA9 > 3"})
        EXPECT_TRUE(CYmsgMarkup::IsPlain(text, strlen(text))) << text;
    for (const char* text : {"a<b", "a&b", "a\x1b", "a\x01", "a\x7f"})
        EXPECT_FALSE(CYmsgMarkup::IsPlain(text, strlen(text))) << text;
    const std::string zero("a\0b", 3);
    EXPECT_FALSE(CYmsgMarkup::IsPlain(zero.data(), zero.size()));
    // Past the blocks of 64 and 16 bytes too.
    const std::string longer = std::string(150, 'x') + "<";
    EXPECT_FALSE(CYmsgMarkup::IsPlain(longer.data(), longer.size()));
    EXPECT_TRUE(CYmsgMarkup::IsPlain(longer.data(), longer.size() - 1));
}

TEST(YmsgMarkup, ASpecialByteIsFoundWhereverItStandsInTheBlocks) {
    // Every position of a text longer than three of the widest blocks, each kind of special byte.
    for (const char special : {'<', '&', '\x1b', '\x01', '\x7f', '\0'}) {
        for (size_t at = 0; at < 200; ++at) {
            std::string text(200, 'x');
            text[at] = special;
            ASSERT_FALSE(CYmsgMarkup::IsPlain(text.data(), text.size())) << "at " << at;
            ASSERT_EQ(at, CYmsgMarkup::PlainRunEnd(text.data(), 0, text.size())) << "at " << at;
            ASSERT_EQ(at, CYmsgMarkup::PlainRunEnd(text.data(), at < 7 ? 0 : at - 7, text.size())) << "at " << at;
        }
    }
    const std::string plain(200, 'x');
    EXPECT_EQ(plain.size(), CYmsgMarkup::PlainRunEnd(plain.data(), 3, plain.size()));
}

} // namespace
