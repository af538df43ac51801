#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ScanPolicy.h"

namespace {

void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

ScanDecision Decide(const ScanPolicy& p, const std::string& text, const std::string& to) {
    return p.Decide(text.data(), text.size(), to);
}

TEST(ScanPolicyTest, WordsMatchAnywhereIgnoringAsciiCaseOnly) {
    struct Case {
        const char* text;
        bool block;
    } cases[] = {
        {"buy spam now", true},   {"SPAM", true},       {"xxSpAmxx", true}, {"spa m", false},
        {"spa", false},           {"", false},          {"sp\xc3\xa0m", false}, // no folding beyond ASCII
    };
    ScanPolicy p;
    p.AddWord("sPaM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScanDecision d = Decide(p, c.text, "alice");
        EXPECT_EQ(d.bBlock, c.block);
        EXPECT_EQ(d.rule, c.block ? "word:sPaM" : "");
    }
}

TEST(ScanPolicyTest, TheStatedLengthBoundsTheSearch) {
    ScanPolicy p;
    p.AddWord("spam");
    const char text[] = "xxspam";
    EXPECT_FALSE(p.Decide(text, 4, "a").bBlock); // "xxsp"
    EXPECT_TRUE(p.Decide(text, 6, "a").bBlock);
    EXPECT_FALSE(p.Decide(nullptr, 0, "a").bBlock);
}

TEST(ScanPolicyTest, RecipientsMatchExactlyAndComeFirst) {
    ScanPolicy p;
    p.AddWord("hello");
    p.AddRecipient("bob");
    EXPECT_EQ(Decide(p, "hello", "bob").rule, "to:bob");
    EXPECT_EQ(Decide(p, "hello", "Bob").rule, "word:hello");
    EXPECT_FALSE(Decide(p, "hi", "bobby").bBlock);
    EXPECT_FALSE(Decide(p, "hi", "").bBlock);
}

TEST(ScanPolicyTest, FirstWordInOrderWins) {
    ScanPolicy p;
    p.AddWord("b");
    p.AddWord("a");
    EXPECT_EQ(Decide(p, "a b", "x").rule, "word:b");
}

TEST(ScanPolicyTest, BlockFileSkipsCommentsAndBlanksAndTrimsLines) {
    const std::string path = "kxhost_policy_words.txt";
    WriteFile(path, "# a comment\r\n\r\n  eggs  \r\n\t# indented comment\nham\n   \nlast-without-newline");
    ScanPolicy p;
    std::string error;
    ASSERT_TRUE(p.LoadBlockFile(path, error)) << error;
    EXPECT_EQ(p.WordCount(), 3u);
    EXPECT_EQ(Decide(p, "green EGGS", "x").rule, "word:eggs");
    EXPECT_EQ(Decide(p, "ham", "x").rule, "word:ham");
    EXPECT_TRUE(Decide(p, "the last-without-newline one", "x").bBlock);
    EXPECT_FALSE(Decide(p, "a comment", "x").bBlock);
    EXPECT_FALSE(Decide(p, "indented", "x").bBlock);
    remove(path.c_str());
}

TEST(ScanPolicyTest, ReloadReplacesFileWordsAndKeepsCommandLineWords) {
    const std::string path = "kxhost_policy_reload.txt";
    WriteFile(path, "old\n");
    ScanPolicy p;
    p.AddWord("always");
    std::string error;
    ASSERT_TRUE(p.LoadBlockFile(path, error));
    EXPECT_TRUE(Decide(p, "old", "x").bBlock);
    WriteFile(path, "new\n");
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
    EXPECT_EQ(p.WordCount(), 0u);
}

} // namespace
