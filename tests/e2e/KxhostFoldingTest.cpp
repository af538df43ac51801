// The folding table (host/tests/FoldingCases.h) through kxhost and the real module, on both
// builds: each spelling that a person reads as a blocked word never reaches the server, each
// innocent text arrives byte for byte; the invisible characters also as the references the
// module decodes; the verdict names the charset that read the text.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "FoldingCases.h"
#include "KxhostFixture.h"
#include "YmsgBuilders.h"

using namespace std::chrono_literals;
using namespace ymsgpeer;

namespace {

// One run of the test: settings selects the rows of the folding table, and args puts kxhost into
// the mode those rows were written for. The two have to agree, or the expected verdicts are wrong.
struct Group {
    const char* name;
    unsigned settings;
    std::vector<std::string> args;
};

const Group kGroups[] = {
    {"Default", kFoldDefault, {}},
    {"KeepMarks", kFoldKeepMarks, {"--keep-marks"}},
    {"Confusables", kFoldConfusables, {"--block-confusables"}},
    {"ShiftJis", kFoldShiftJis, {"--legacy-charset", "Shift_JIS"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Group's namespace;
// failures then show the group's name.
void PrintTo(const Group& g, std::ostream* os) { *os << g.name; }

class KxhostFoldingTest : public KxhostFixture, public ::testing::WithParamInterface<Group> {};

TEST_P(KxhostFoldingTest, WhatReadsAsABlockedWordNeverReachesTheServer) {
    const Group& group = GetParam();
    struct Row {
        std::string name;
        std::string text;
        bool block;
        bool legacy; // not UTF-8: read in the legacy charset
    };
    std::vector<Row> rows;
    for (const FoldingCase& c : FoldingCases()) {
        if (c.settings != group.settings)
            continue;
        // The case's name tells the charset, so a new legacy case needs one of these prefixes. An
        // empty text has no bytes to read in a legacy charset and is expected as utf-8.
        const bool legacy = !c.text.empty() && (c.name.find("Latin1") == 0 || c.name.find("ShiftJis") == 0);
        rows.push_back({c.name, c.text, c.block, legacy});
    }
    if (group.settings == kFoldDefault)
        for (char32_t c : InvisibleCharacters()) {
            rows.push_back({"Reference" + Hex(c), "bl&#x" + Hex(c) + ";ock", true, false});
            rows.push_back({"DecimalReference" + Hex(c), "bl&#" + std::to_string(c) + ";ock", true, false});
        }
    // Must come before "Last" is added, which would hide a group that matches no row of the table.
    ASSERT_FALSE(rows.empty());

    std::vector<std::string> args = RelayArgs();
    for (const std::string& word : FoldingWords()) {
        args.push_back("--block");
        args.push_back(word);
    }
    args.insert(args.end(), group.args.begin(), group.args.end());
    ASSERT_NO_FATAL_FAILURE(StartHost(args));
    auto client = Connect();
    ASSERT_TRUE(client);

    // This row passes, so expected is not empty and its bytes come after those of each table row.
    // A leaked blocked message, even the last one in the table, would therefore stand before them
    // and break the comparison.
    rows.push_back({"Last", "end of the conversation", false, false});
    std::string expected;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string bytes = MakeMessage("alice", "bob", rows[i].text).Encode();
        ASSERT_TRUE(client->Send(bytes));
        // Waiting after each message ties verdict i to row i and lets a missing verdict name its
        // row.
        ASSERT_EQ(WaitForVerdicts(i + 1).size(), i + 1) << "no verdict for " << rows[i].name;
        if (!rows[i].block)
            expected += bytes;
    }
    // The wait goes by length alone; a leaked message can satisfy it early, and the comparison of
    // the bytes below then fails.
    ASSERT_TRUE(m_server.WaitForBytes(0, expected.size(), kWait));
    std::this_thread::sleep_for(50ms); // room for a stray byte that should not be there
    EXPECT_EQ(m_server.Received(0), expected);

    const std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(rows.size());
    ASSERT_EQ(verdicts.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(verdicts[i].verdict, rows[i].block ? "block" : "pass") << verdicts[i].rule;
        // The groups other than ShiftJis pass no --legacy-charset, so windows-1252 is what kxhost
        // is expected to use by default.
        EXPECT_EQ(verdicts[i].charset,
                  rows[i].legacy ? (group.settings == kFoldShiftJis ? "Shift_JIS" : "windows-1252") : "utf-8");
    }
    client->Close();
    EXPECT_EQ(Quit(), 0);
}

// The group's name becomes the end of the test's name, as in ".../KeepMarks", and so also part of
// its folder's name; names must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Settings, KxhostFoldingTest, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<Group>& info) { return info.param.name; });

// The module strips the blanks around an id and gives a cut id's true length.
TEST_F(KxhostFixture, LongAndPaddedIdsThroughTheModule) {
    const std::string id32 = "a.very.long.yahoo.id.of.32.chars";
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block-to", id32, "--block-to", "mallory"})));
    auto client = Connect();
    ASSERT_TRUE(client);
    // The id of 32 characters is reported as cut, the one of 31 is not, and that shorter one must
    // pass although it is a prefix of a blocked id. Padding does not count toward the length: 29
    // blanks and "mallory" make 36 characters, yet the id is blocked and not marked as cut.
    const struct {
        std::string to;
        bool block;
        bool cut;
    } rows[] = {
        {id32, true, true},
        {"  " + id32, true, true},
        {std::string(29, ' ') + "mallory", true, false},
        {"mallory" + std::string(40, ' '), true, false},
        {id32.substr(0, 31), false, false},
        {"end", false, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_TRUE(client->Send(MakeMessage("alice", rows[i].to, "hello").Encode()));
        ASSERT_EQ(WaitForVerdicts(i + 1).size(), i + 1);
    }
    const std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].to);
        EXPECT_EQ(verdicts[i].verdict, rows[i].block ? "block" : "pass");
        EXPECT_EQ(verdicts[i].idCut, rows[i].cut);
    }
    client->Close();
    EXPECT_EQ(Quit(), 0);
}

} // namespace
