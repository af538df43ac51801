#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "WordSet.h"

namespace {

// Every width this processor can run: each must give the same answers.
std::vector<WordSet::Width> Widths() {
    std::vector<WordSet::Width> widths{WordSet::Width::Portable};
    if (WordSet::Widest() >= WordSet::Width::Sse2)
        widths.push_back(WordSet::Width::Sse2);
    if (WordSet::Widest() >= WordSet::Width::Avx2)
        widths.push_back(WordSet::Width::Avx2);
    return widths;
}

// One look tells a text's length (to a zero byte or the limit) and whether it is ASCII, whatever the
// place of the zero or of a high byte around the steps of a look and its last, partial block.
TEST(WordSetTest, ALookFindsTheEndAndTheAsciiOfAText) {
    const WordSet none;
    for (WordSet::Width width : Widths()) {
        for (size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u}) {
            SCOPED_TRACE(testing::Message() << "width " << static_cast<int>(width) << " size " << size);
            const std::string plain(size, 'a');
            WordSet::Result r = none.Look(plain.data(), plain.size(), true, width);
            EXPECT_EQ(r.length, size);
            EXPECT_TRUE(r.bAscii);
            for (size_t at = 0; at < size; ++at) {
                std::string zero = plain;
                zero[at] = '\0';
                r = none.Look(zero.data(), zero.size(), true, width);
                EXPECT_EQ(r.length, at) << at;
                EXPECT_TRUE(r.bAscii);
                // Unterminated, a zero byte is text like any other.
                EXPECT_EQ(none.Look(zero.data(), zero.size(), false, width).length, size);
                std::string high = plain;
                high[at] = '\x80';
                r = none.Look(high.data(), high.size(), true, width);
                EXPECT_EQ(r.length, size);
                EXPECT_FALSE(r.bAscii) << at;
                // A high byte behind the zero is no part of the text.
                if (at + 1 < size) {
                    high[at + 1] = '\0';
                    r = none.Look(high.data(), high.size(), true, width);
                    EXPECT_EQ(r.length, at + 1);
                    EXPECT_FALSE(r.bAscii);
                    high[at] = '\0';
                    high[at + 1] = '\xff';
                    r = none.Look(high.data(), high.size(), true, width);
                    EXPECT_EQ(r.length, at);
                    EXPECT_TRUE(r.bAscii) << at;
                }
            }
        }
        EXPECT_EQ(none.Look(nullptr, 0, true, width).length, 0u);
    }
}

// Holds the searchers a set is built from.
struct Words {
    std::vector<std::unique_ptr<WordSearcher>> owned;
    std::vector<const WordSearcher*> list;

    void Add(const std::string& word) {
        owned.push_back(std::make_unique<WordSearcher>(word, false));
        list.push_back(owned.back().get());
    }
};

// What a look must answer, from the words' own search.
WordSet::Result Expected(const Words& words, const std::string& text, bool terminated) {
    WordSet::Result r;
    r.length = terminated ? std::min(text.find('\0'), text.size()) : text.size();
    for (size_t i = 0; i < r.length; ++i)
        r.bAscii = r.bAscii && static_cast<unsigned char>(text[i]) < 0x80;
    for (size_t i = 0; r.bAscii && i < words.list.size() && r.word == WordSet::kNone; ++i)
        if (words.list[i]->FoundIn(text.data(), r.length))
            r.word = i;
    return r;
}

// Random texts and word lists over a few letters of both cases (so that words are found, often
// several, often across the look's steps), a few other bytes, zero bytes and now and then a high
// byte; lists of up to twelve words take up to three passes. Every width answers as each word's own
// search does, the first word in order winning.
TEST(WordSetTest, ALookFindsTheFirstWordAsEachWordsOwnSearchWould) {
    std::mt19937 random(20240611);
    const std::string letters = "abcdeABCDE";
    const std::string others = " .1z\x7f";
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto byte = [&](bool zeros, bool highs) {
        const size_t r = pick(1000);
        if (r < 800)
            return letters[pick(letters.size())];
        if (r < 960)
            return others[pick(others.size())];
        if (r < 990)
            return zeros ? '\0' : 'a';
        return highs ? '\xc3' : 'b';
    };
    size_t found = 0, several = 0;
    for (int round = 0; round < 3000; ++round) {
        Words words;
        const size_t count = 1 + pick(12);
        for (size_t i = 0; i < count; ++i) {
            std::string word;
            const size_t length = 1 + pick(5);
            for (size_t k = 0; k < length; ++k)
                word += pick(4) == 0 ? static_cast<char>('f' + pick(20)) : byte(pick(50) == 0, true);
            words.Add(word);
        }
        const WordSet set(words.list);
        std::string text;
        const size_t length = pick(4) == 0 ? pick(300) : pick(70);
        const bool zeros = pick(3) == 0, highs = pick(4) == 0;
        for (size_t k = 0; k < length; ++k)
            text += byte(zeros, highs);
        for (bool terminated : {true, false}) {
            const WordSet::Result expected = Expected(words, text, terminated);
            found += expected.word != WordSet::kNone;
            several += expected.word != WordSet::kNone && expected.word > 0;
            for (WordSet::Width width : Widths()) {
                const WordSet::Result r = set.Look(text.data(), text.size(), terminated, width);
                ASSERT_EQ(r.length, expected.length) << round;
                ASSERT_EQ(r.bAscii, expected.bAscii) << round;
                if (expected.bAscii) {
                    ASSERT_EQ(r.word, expected.word) << round << " '" << text << "' " << terminated;
                }
            }
        }
    }
    // The cases hold both outcomes, and words found past the first of the list.
    EXPECT_GT(found, 1000u);
    EXPECT_GT(several, 300u);
}

// Wherever a word stands, against the steps of a look, the blocks it reads and the last one: its
// rare byte first, in the middle or last, as written or in the other case.
TEST(WordSetTest, AWordIsFoundAtEveryPlace) {
    Words words;
    for (const char* word : {"quiet", "mix", "jab", "z"})
        words.Add(word);
    const WordSet set(words.list);
    for (WordSet::Width width : Widths()) {
        for (size_t w = 0; w < words.list.size(); ++w) {
            for (bool upper : {false, true}) {
                std::string word = words.list[w]->Needle();
                for (char& c : word)
                    c = upper ? static_cast<char>(c - 'a' + 'A') : c;
                for (size_t at = 0; at < 200; ++at) {
                    for (size_t after : {0u, 1u, 7u, 70u}) {
                        const std::string text = std::string(at, 'a') + word + std::string(after, 'e');
                        ASSERT_EQ(set.Look(text.data(), text.size(), true, width).word, w)
                            << static_cast<int>(width) << " '" << text << "'";
                    }
                }
            }
        }
    }
}

// A word is compared within the text only: not across its terminator, nor past its end, nor before
// its start.
TEST(WordSetTest, AWordStandsWithinTheText) {
    Words words;
    words.Add("secret");
    words.Add(std::string("a\0b", 3));
    const WordSet set(words.list);
    for (WordSet::Width width : Widths()) {
        for (size_t pad : {0u, 30u, 58u, 59u, 60u, 64u, 100u}) {
            SCOPED_TRACE(pad);
            const std::string before(pad, 'x');
            const std::string cut = before + "sec\0ret";
            EXPECT_EQ(set.Look(cut.data(), cut.size(), true, width).word, WordSet::kNone);
            EXPECT_EQ(set.Look(cut.data(), cut.size() - 1, false, width).word, WordSet::kNone);
            const std::string whole = before + "SeCrEt";
            EXPECT_EQ(set.Look(whole.data(), whole.size(), true, width).word, 0u);
            EXPECT_EQ(set.Look(whole.data(), whole.size() - 1, true, width).word, WordSet::kNone);
            EXPECT_EQ(set.Look(whole.data() + 1, whole.size() - 1, false, width).word, pad == 0 ? WordSet::kNone : 0u);
            // A word that holds a zero byte is found only in a text that is not cut at one.
            const std::string zero = before + std::string("a\0b", 3);
            EXPECT_EQ(set.Look(zero.data(), zero.size(), false, width).word, 1u);
            EXPECT_EQ(set.Look(zero.data(), zero.size(), true, width).word, WordSet::kNone);
        }
    }
}

} // namespace
