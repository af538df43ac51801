#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BlockPattern.h"
#include "ScanPolicy.h"
#include "KxTestFiles.h"

namespace {

ScanDecision Decide(const ScanPolicy& p, const std::string& text, const std::string& to) {
    return p.Decide(text.data(), text.size(), to);
}

void AddWord(ScanPolicy& p, const std::string& word) {
    std::string error;
    ASSERT_TRUE(p.AddWord(word, error)) << error;
}

TEST(ScanPolicyTest, WordsMatchAnywhereIgnoringCase) {
    struct Case {
        const char* text;
        bool block;
    } cases[] = {
        {"buy spam now", true}, {"SPAM", true}, {"xxSpAmxx", true},    {"spa m", false},
        {"spa", false},         {"", false},    {"sp\xc3\xa1m", true}, // the accent does not count
    };
    ScanPolicy p;
    AddWord(p, "sPaM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScanDecision d = Decide(p, c.text, "alice");
        EXPECT_EQ(d.bBlock, c.block);
        EXPECT_EQ(d.RuleText(), c.block ? "word:sPaM" : "");
    }
}

// A text as the module hands it over ends at its terminator or its stated length: words past the
// terminator are no part of it, and the extent comes back with any decision.
TEST(ScanPolicyTest, ATerminatedTextEndsAtItsZeroByteWhateverTheDecision) {
    ScanPolicy p;
    AddWord(p, "spam");
    p.AddRecipient("bob");
    const char text[] = "no spam\0spam \xe9";
    struct Case {
        size_t limit;
        const char* to;
        bool block;
        size_t length;
        bool ascii;
    } cases[] = {
        {sizeof text - 1, "alice", true, 7, true}, {6, "alice", false, 6, true}, {2, "bob", true, 2, true},
        {sizeof text - 1, "bob", true, 7, true},   {0, "alice", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TextExtent extent;
        extent.length = 99;
        EXPECT_EQ(p.DecideTerminated(text, c.limit, c.to, false, extent).bBlock, c.block);
        EXPECT_EQ(extent.length, c.length);
        EXPECT_EQ(extent.bAscii, c.ascii);
    }
    // Past the terminator: the high byte does not make the text one to fold.
    ScanPolicy q;
    AddWord(q, "\xc3\xa9t\xc3\xa9");
    const char twice[] = "\xc3\xa9t\xc3\xa9\0\xc3\xa9t\xc3\xa9";
    TextExtent extent;
    EXPECT_TRUE(q.DecideTerminated(twice, sizeof twice - 1, "x", false, extent).bBlock);
    EXPECT_EQ(extent.length, 5u);
    EXPECT_FALSE(extent.bAscii);
    EXPECT_FALSE(q.DecideTerminated(twice, 3, "x", false, extent).bBlock);
    const char after[] = "summer\0\xc3\xa9t\xc3\xa9";
    EXPECT_FALSE(q.DecideTerminated(after, sizeof after - 1, "x", false, extent).bBlock);
    EXPECT_EQ(extent.length, 6u);
    EXPECT_TRUE(extent.bAscii);
    EXPECT_FALSE(q.DecideTerminated(nullptr, 0, "x", false, extent).bBlock);
    EXPECT_EQ(extent.length, 0u);
}

TEST(ScanPolicyTest, TheStatedLengthBoundsTheSearch) {
    ScanPolicy p;
    AddWord(p, "spam");
    const char text[] = "xxspam";
    EXPECT_FALSE(p.Decide(text, 4, "a").bBlock); // "xxsp"
    EXPECT_TRUE(p.Decide(text, 6, "a").bBlock);
    EXPECT_FALSE(p.Decide(nullptr, 0, "a").bBlock);
}

TEST(ScanPolicyTest, RecipientsIgnoreAsciiCaseAndSurroundingBlanksAndComeFirst) {
    ScanPolicy p;
    AddWord(p, "hello");
    p.AddRecipient(" Bob ");
    struct Case {
        const char* to;
        bool block;
    } cases[] = {
        {"bob", true},
        {"BOB", true},
        {" bob", true},
        {"bob\t\r\n", true},
        {"  bOb  ", true},
        {"bobby", false},
        {"b ob", false},
        {"", false},
        {"bo", false},
        {"b\xc3\xb6"
         "b",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ScanDecision d = Decide(p, "hi", c.to);
        EXPECT_EQ(d.bBlock, c.block);
        if (c.block) {
            EXPECT_EQ(d.RuleText(), "to: Bob "); // the rule as the operator wrote it
            EXPECT_EQ(d.kind, ScanDecision::Kind::Recipient);
        }
    }
    EXPECT_EQ(Decide(p, "hello", "BOB").kind, ScanDecision::Kind::Recipient);
    EXPECT_EQ(Decide(p, "hello", "alice").RuleText(), "word:hello");
}

TEST(ScanPolicyTest, InvisibleCharactersInsideAWordDoNotHideIt) {
    ScanPolicy p;
    AddWord(p, "secret");
    struct Case {
        const char* text;
        bool block;
    } cases[] = {
        {"se\xc2\xad"
         "cret",
         true}, // U+00AD soft hyphen
        {"s\xe2\x80\x8b"
         "ecret",
         true}, // U+200B zero width space
        {"se\xe2\x80\x8c"
         "cr\xe2\x80\x8d"
         "et",
         true}, // U+200C, U+200D
        {"secr\xe2\x81\xa0"
         "et",
         true}, // U+2060 word joiner
        {"\xef\xbb\xbf"
         "Se\xef\xbb\xbf"
         "CRET",
         true}, // U+FEFF, with case
        {"se\xad"
         "cret",
         true}, // a soft hyphen in a Latin code page
        {"se\xe2\x80\x8e"
         "cret",
         true}, // U+200E left-to-right mark: no width, nothing to reorder inside a word
        {"sec\xcd\x8f"
         "r\xe2\x80\xac"
         "et",
         true}, // U+034F, U+202C
        {"s\xe2\x81\xa6"
         "ecr\xef\xb8\x8f"
         "et\xe1\xa0\x8e",
         true}, // U+2066, U+FE0F, U+180E
        {"se\xe2\x80\x90"
         "cret",
         false}, // U+2010 hyphen is seen
        {"se cret", false},
        {"s\xe2\x80"
         "ecret",
         false}, // a cut sequence is not an invisible character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Decide(p, c.text, "x").bBlock, c.block);
    }
    // A continuation byte 0xAD inside a real character is part of that character, not a hyphen.
    ScanPolicy q;
    AddWord(q,
            "a\xe4\xad\x90"
            "b");
    EXPECT_TRUE(Decide(q,
                       "xA\xe4\xad\x90"
                       "B",
                       "x")
                    .bBlock);
    EXPECT_FALSE(Decide(q,
                        "xA\xe4\x90"
                        "B",
                        "x")
                     .bBlock);
}

TEST(ScanPolicyTest, AWordOfInvisibleCharactersOnlyIsRefused) {
    ScanPolicy p;
    std::string error;
    EXPECT_FALSE(p.AddWord("\xe2\x80\x8b\xc2\xad", error));
    EXPECT_NE(error.find("empty"), std::string::npos);
    EXPECT_FALSE(Decide(p, "anything", "x").bBlock);
}

TEST(ScanPolicyTest, LongWordsAndRepetitiveTextsAreFoundWhereverTheyStand) {
    // The shift table works on raw bytes; every position and case mix must still be found.
    const std::string word = "abcabd";
    ScanPolicy p;
    AddWord(p, "AbCaBd");
    for (size_t at = 0; at < 20; ++at) {
        std::string text = std::string(at, 'a') + "abcab" + "ABCABD" + std::string(at % 3, 'd');
        SCOPED_TRACE(text);
        EXPECT_TRUE(Decide(p, text, "x").bBlock);
        EXPECT_FALSE(Decide(p, std::string(at, 'a') + "abcabcabcab", "x").bBlock);
    }
    std::string longWord(70000, 'q');
    longWord += "z";
    ScanPolicy q;
    AddWord(q, longWord);
    EXPECT_TRUE(Decide(q, "x" + longWord + "x", "x").bBlock);
    EXPECT_FALSE(Decide(q, std::string(70001, 'q'), "x").bBlock);
}

TEST(ScanPolicyTest, PatternsBlockByRegularExpressionWhereSupported) {
    ScanPolicy p;
    std::string error;
    const char* card = "\\b\\d{4}([ -]?\\d{4}){3}\\b";
    if (!BlockPattern::Supported()) {
        EXPECT_FALSE(p.AddPattern(card, error));
        EXPECT_NE(error.find("Linux build"), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(p.AddPattern(card, error)) << error;
    EXPECT_EQ(p.PatternCount(), 1u);
    ScanDecision d = Decide(p, "my card is 4111 1111-1111 1111, thanks", "x");
    EXPECT_TRUE(d.bBlock);
    EXPECT_EQ(d.kind, ScanDecision::Kind::Pattern);
    EXPECT_EQ(d.RuleText(), std::string("re:") + card);
    EXPECT_TRUE(Decide(p,
                       "4111\xe2\x80\x8b"
                       "111111111111",
                       "x")
                    .bBlock); // hidden by a zero-width space
    EXPECT_FALSE(Decide(p, "call me at 555 1234", "x").bBlock);
    EXPECT_FALSE(Decide(p, "41111111111111112", "x").bBlock); // 17 digits: no word boundary
    EXPECT_FALSE(p.AddPattern("(unclosed", error));
    EXPECT_NE(error.find("(unclosed"), std::string::npos);
}

TEST(ScanPolicyTest, FirstWordInOrderWins) {
    ScanPolicy p;
    AddWord(p, "b");
    AddWord(p, "a");
    EXPECT_EQ(Decide(p, "a b", "x").RuleText(), "word:b");
}

TEST(ScanPolicyTest, BlockFilePatternLinesAndBadLines) {
    const std::string path = "kxhost_policy_patterns.txt";
    ASSERT_TRUE(KxTest::WriteFile(path, "word\nre:^sta[rt]+$\n"));
    ScanPolicy p;
    std::string error;
    if (!BlockPattern::Supported()) {
        EXPECT_FALSE(p.LoadBlockFile(path, error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        remove(path.c_str());
        return;
    }
    ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
    EXPECT_EQ(Decide(p, "start", "x").RuleText(), "re:^sta[rt]+$");
    EXPECT_FALSE(Decide(p, "a start", "x").bBlock);
    // A bad line fails the reload and keeps the rules in force.
    ASSERT_TRUE(KxTest::WriteFile(path, "other\nre:(\n"));
    EXPECT_FALSE(p.Reload(error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_TRUE(Decide(p, "start", "x").bBlock);
    EXPECT_FALSE(Decide(p, "other", "x").bBlock);
    remove(path.c_str());
}

TEST(ScanPolicyTest, BlockFileSkipsCommentsAndBlanksAndTrimsLines) {
    const std::string path = "kxhost_policy_words.txt";
    ASSERT_TRUE(
        KxTest::WriteFile(path, "# a comment\r\n\r\n  eggs  \r\n\t# indented comment\nham\n   \nlast-without-newline"));
    ScanPolicy p;
    std::string error;
    ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
    EXPECT_EQ(p.WordCount(), 3u);
    EXPECT_EQ(Decide(p, "green EGGS", "x").RuleText(), "word:eggs");
    EXPECT_EQ(Decide(p, "ham", "x").RuleText(), "word:ham");
    EXPECT_TRUE(Decide(p, "the last-without-newline one", "x").bBlock);
    EXPECT_FALSE(Decide(p, "a comment", "x").bBlock);
    EXPECT_FALSE(Decide(p, "indented", "x").bBlock);
    remove(path.c_str());
}

TEST(ScanPolicyTest, ReloadReplacesFileWordsAndKeepsCommandLineWords) {
    const std::string path = "kxhost_policy_reload.txt";
    ASSERT_TRUE(KxTest::WriteFile(path, "old\n"));
    ScanPolicy p;
    AddWord(p, "always");
    std::string error;
    ASSERT_TRUE(p.LoadBlockFile(path, error));
    EXPECT_TRUE(Decide(p, "old", "x").bBlock);
    ASSERT_TRUE(KxTest::WriteFile(path, "new\n"));
    ASSERT_TRUE(p.Reload(error)) << error;
    EXPECT_FALSE(Decide(p, "old", "x").bBlock);
    EXPECT_TRUE(Decide(p, "new", "x").bBlock);
    EXPECT_TRUE(Decide(p, "always", "x").bBlock);

    // A file that went missing keeps the words in force.
    remove(path.c_str());
    EXPECT_FALSE(p.Reload(error));
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_TRUE(Decide(p, "new", "x").bBlock);
}

TEST(ScanPolicyTest, ReloadWithoutAFileSucceedsAndMissingFileFailsAtLoad) {
    ScanPolicy p;
    std::string error;
    EXPECT_TRUE(p.Reload(error));
    EXPECT_FALSE(p.LoadBlockFile("kxhost_no_such_file.txt", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error; // the system's reason
    EXPECT_EQ(p.WordCount(), 0u);
}

// A block file rewritten in place is empty, then cut part-way, until its writer is done: a reload
// that catches it then keeps the rules in force; a list meant to be empty says so.
TEST(ScanPolicyTest, AReloadThatCatchesTheFileMidWriteKeepsTheRules) {
    const std::string path = "kxhost_policy_midwrite.txt";
    struct Case {
        const char* name;
        const char* text;
        bool applied;
        const char* mention; // in the reason when not applied
    } cases[] = {
        {"empty", "", false, "has no rules where 2 were in force"},
        {"comments only", "# the list\n", false, "with a line #empty"},
        {"cut in the first line", "gam", false, "part-way through a line"},
        {"cut in a later line", "gamma\ndel", false, "part-way through a line"},
        {"empty on purpose", "# nothing blocked for now\n#empty\n", true, ""},
        {"whole", "gamma\ndelta\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KxTest::WriteFile(path, "alpha\nbeta\n"));
        ScanPolicy p;
        std::string error;
        ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
        ASSERT_TRUE(KxTest::WriteFile(path, c.text));
        EXPECT_EQ(p.Reload(error), c.applied) << error;
        EXPECT_EQ(Decide(p, "alpha", "x").bBlock, !c.applied);
        if (!c.applied) {
            EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        }
    }
    // A file that never ended with a line end is not taken for a cut one, and one empty from the
    // start has no rules to keep.
    ScanPolicy p;
    std::string error;
    ASSERT_TRUE(KxTest::WriteFile(path, "alpha"));
    ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
    ASSERT_TRUE(KxTest::WriteFile(path, "beta"));
    EXPECT_TRUE(p.Reload(error)) << error;
    EXPECT_TRUE(Decide(p, "beta", "x").bBlock);
    ScanPolicy fresh;
    ASSERT_TRUE(KxTest::WriteFile(path, ""));
    EXPECT_TRUE(fresh.LoadBlockFile(path, error)) << error;
    EXPECT_TRUE(fresh.Reload(error)) << error;
    remove(path.c_str());
}

#if !defined(_WIN32)
TEST(ScanPolicyTest, AReadErrorAppliesNothingOfTheFile) {
    // Reading this process's memory from its start fails with an I/O error after the open.
    ScanPolicy p;
    AddWord(p, "always");
    std::string error;
    EXPECT_FALSE(p.LoadBlockFile("/proc/self/mem", error));
    EXPECT_NE(error.find("error reading block file /proc/self/mem"), std::string::npos) << error;
    EXPECT_EQ(p.WordCount(), 1u);
}
#endif

TEST(ScanPolicyTest, ATextWithOneNonAsciiByteAnywhereIsReadFolded) {
    // "CAFÉ" reads as the word only once folded; its É, in UTF-8 or as the one byte of the legacy
    // charset, may stand at any position of the blocks the ASCII test looks at together.
    ScanPolicy p;
    AddWord(p, "caf\xC3\xA9");
    for (const std::string word : {"CAF\xC3\x89", "CAF\xC9"}) {
        for (size_t at = 3; at + word.size() - 3 <= 200; ++at) {
            std::string text(200, 'x');
            text.replace(at - 3, word.size(), word);
            ASSERT_TRUE(Decide(p, text, "x").bBlock) << "with the non-ASCII byte at " << at;
        }
    }
}

TEST(ScanPolicyTest, TheLinesOfATextAreReadApart) {
    // A word does not run on across the line feed that joins two texts.
    ScanPolicy p;
    AddWord(p, "block");
    EXPECT_FALSE(Decide(p, "caf\xC3\xA9 bl\nock", "x").bBlock);
    EXPECT_TRUE(Decide(p, "caf\xC3\xA9\nblock", "x").bBlock);
}

TEST(ScanPolicyTest, ANullTextIsAnEmptyOne) {
    ScanPolicy p;
    AddWord(p, "block");
    p.AddRecipient("mallory");
    EXPECT_FALSE(p.Decide(nullptr, 5, "bob").bBlock);
    EXPECT_TRUE(p.Decide(nullptr, 5, "mallory").bBlock);
}

TEST(ScanPolicyTest, RulesAddedAfterAScanAreInForceForTheSameThread) {
    ScanPolicy p;
    std::string error;
    EXPECT_FALSE(Decide(p, "one two 4111", "bob").bBlock); // the thread now holds the rules
    AddWord(p, "one");
    EXPECT_TRUE(Decide(p, "one", "x").bBlock);
    p.AddRecipient("bob");
    EXPECT_TRUE(Decide(p, "nothing", "bob").bBlock);
    if (BlockPattern::Supported()) {
        ASSERT_TRUE(p.AddPattern("\\d{4}", error)) << error;
        EXPECT_TRUE(Decide(p, "4111", "x").bBlock);
    }
}

TEST(ScanPolicyTest, CountsAndReloadsAddUpWordsAndPatternsOfBothSources) {
    const std::string path = "kxhost_policy_counts.txt";
    const bool patterns = BlockPattern::Supported();
    ASSERT_TRUE(KxTest::WriteFile(path, patterns ? "word\nre:ab+c\n" : "word\n"));
    ScanPolicy p;
    std::string error;
    AddWord(p, "fixed");
    if (patterns) {
        ASSERT_TRUE(p.AddPattern("x+y", error)) << error;
    }
    ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
    EXPECT_EQ(2u, p.WordCount());
    EXPECT_EQ(patterns ? 2u : 0u, p.PatternCount());
    // A word and a pattern are rules, however many of each.
    EXPECT_TRUE(p.Reload(error)) << error;
    // An explicit load applies what the file holds, an empty list too: only a reload suspects it.
    ASSERT_TRUE(KxTest::WriteFile(path, ""));
    EXPECT_TRUE(p.LoadBlockFile(path, error)) << error;
    EXPECT_EQ(1u, p.WordCount());
    remove(path.c_str());
}

} // namespace
