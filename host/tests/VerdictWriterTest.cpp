#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KxPlatform.h"
#include "TinyFilesystem.h"
#include "VerdictWriter.h"

namespace {

TEST(VerdictWriterTest, JsonStringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"bob", "\"bob\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},        // valid UTF-8 kept
        {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},                     // Latin-1 bytes
        {"\xc3", "\"\\u00c3\""},                                  // cut sequence
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                       // overlong
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},            // surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""}, // past U+10FFFF
        {"</script>", "\"</script>\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(VerdictWriter::JsonString(c.in), c.out);
    }
}

VerdictRecord Record() {
    VerdictRecord r;
    r.time = SYSTEMTIME{};
    r.time.wYear = 2024;
    r.time.wMonth = 3;
    r.time.wDay = 7;
    r.time.wHour = 9;
    r.time.wMinute = 5;
    r.time.wSecond = 2;
    r.time.wMilliseconds = 42;
    r.nConnection = 12;
    r.to = "bo\"b";
    r.nLength = 11;
    r.bBlocked = false;
    return r;
}

TEST(VerdictWriterTest, LineForPassAndBlock) {
    VerdictRecord r = Record();
    EXPECT_EQ(VerdictWriter::FormatLine(r),
              "{\"time\": \"2024-03-07T09:05:02.042Z\", \"conn\": 12, \"to\": \"bo\\\"b\", \"length\": 11, "
              "\"verdict\": \"pass\", \"rule\": null, \"charset\": \"utf-8\", \"id_cut\": false}");
    r.bBlocked = true;
    r.rule = "word:sp\"am";
    r.charset = "Shift_JIS";
    r.bIdCut = true;
    EXPECT_EQ(VerdictWriter::FormatLine(r),
              "{\"time\": \"2024-03-07T09:05:02.042Z\", \"conn\": 12, \"to\": \"bo\\\"b\", \"length\": 11, "
              "\"verdict\": \"block\", \"rule\": \"word:sp\\\"am\", \"charset\": \"Shift_JIS\", \"id_cut\": true}");
}

TEST(VerdictWriterTest, AppendsOneLinePerRecord) {
    const std::string path = "kxhost_verdicts_unit.json";
    remove(path.c_str());
    {
        FILE* f = fopen(path.c_str(), "wb");
        fputs("earlier\n", f);
        fclose(f);
    }
    VerdictWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, error)) << error;
    VerdictRecord r = Record();
    EXPECT_TRUE(w.Write(r, error)) << error;
    r.nConnection = 13;
    EXPECT_TRUE(w.Write(r, error)) << error;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_NE(lines[1].find("\"conn\": 12,"), std::string::npos);
    EXPECT_NE(lines[2].find("\"conn\": 13,"), std::string::npos);
    in.close();
    remove(path.c_str());
}

TEST(VerdictWriterTest, OpenFailsForAnUnwritablePath) {
    VerdictWriter w;
    std::string error;
    EXPECT_FALSE(w.Open("kxhost_no_such_dir/v.json", error));
    EXPECT_NE(error.find("kxhost_no_such_dir"), std::string::npos);
    EXPECT_TRUE(w.Write(Record(), error)); // a writer that is not open ignores records
}

TEST(VerdictWriterTest, ReopenStartsANewFileAfterARename) {
    const std::string path = "kxhost_verdicts_rotate.json";
    const std::string moved = path + ".1";
    remove(path.c_str());
    remove(moved.c_str());
    VerdictWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, error)) << error;
    VerdictRecord r = Record();
    ASSERT_TRUE(w.Write(r, error));
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    r.nConnection = 13;
    ASSERT_TRUE(w.Write(r, error)); // still the old file, as logrotate expects until the reload
    ASSERT_TRUE(w.Reopen(error)) << error;
    r.nConnection = 14;
    ASSERT_TRUE(w.Write(r, error));
    auto lines = [](const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    std::vector<std::string> old = lines(moved);
    std::vector<std::string> fresh = lines(path);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_NE(old[1].find("\"conn\": 13,"), std::string::npos);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("\"conn\": 14,"), std::string::npos);
    remove(path.c_str());
    remove(moved.c_str());
}

#ifndef _WIN32
TEST(VerdictWriterTest, AFullDiskFailsTheWriteWithTheSystemsReason) {
    VerdictWriter w;
    std::string error;
    ASSERT_TRUE(w.Open("/dev/full", error)) << error;
    EXPECT_FALSE(w.Write(Record(), error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    // Nothing of the failed line is held back to come out glued to a later one.
    EXPECT_FALSE(w.Write(Record(), error));
}
#endif

// The disk fills while lines are being written, then frees up: each line is in the file whole or
// not at all (a cut one taken back out), the file ends with a line end, and the error is the
// system's own.
TEST(VerdictWriterTest, AFullDiskLeavesOnlyWholeLines) {
    KxTest::TinyFilesystem disk;
    std::string reason;
    if (!disk.Mount("kxhost_verdicts_tinyfs_" + std::to_string(GetCurrentProcessId()), 64, reason))
        GTEST_SKIP() << reason;
    const std::string path = disk.Folder() + "/v.jsonl";
    VerdictWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, error)) << error;
    std::vector<std::string> expected;
    VerdictRecord r = Record();
    auto write = [&](uint32_t connection) {
        r.nConnection = connection;
        // Lines of changing length, so that one of them meets the end of the space part-way.
        r.to.assign(connection % 37, 'x');
        if (!w.Write(r, error))
            return false;
        expected.push_back(VerdictWriter::FormatLine(r));
        return true;
    };
    for (uint32_t i = 1; i <= 5; ++i)
        ASSERT_TRUE(write(i)) << error;
    ASSERT_GT(disk.Fill(), 0u);
    unsigned failed = 0;
    for (uint32_t i = 6; i < 200; ++i)
        failed += write(i) ? 0 : 1;
    EXPECT_GT(failed, 0u) << "the disk never filled";
#if defined(_WIN32)
    EXPECT_NE(error.find("(error 112)"), std::string::npos) << error; // ERROR_DISK_FULL, in the system's words
#else
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
#endif
    disk.Free();
    for (uint32_t i = 200; i < 205; ++i)
        ASSERT_TRUE(write(i)) << error;

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const std::string file = text.str();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line))
        lines.push_back(line);
    EXPECT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size() && i < expected.size(); ++i)
        if (lines[i] != expected[i]) {
            ADD_FAILURE() << "line " << i + 1 << " is " << lines[i] << "\n  where it should be " << expected[i];
            break;
        }
}

} // namespace
