#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugLogFixture.h"

using KxCommon::LogLevel;

namespace {

const std::string kBlankRow = std::string(16 * 3, ' ') + "   " + std::string(16, ' ') + "\r\n";

// Splits a dump text after each CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end + 2 - start));
    if (start != text.size())
        lines.push_back(text.substr(start));
    return lines;
}

class DebugLogDumpTest : public DebugLogTest {
protected:
    void SetUp() override {
        DebugLogTest::SetUp();
        ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=16\r\n"));
    }

    // Dumps data and returns the one text handed over, split into lines.
    std::vector<std::string> DumpLines(const std::vector<unsigned char>& data, SYSTEMTIME& time) {
        fixture.Configure(0, false, 0);
        EXPECT_TRUE(log.Dump("..\\ymsg\\YmsgServiceSocket.cpp", 321, LogLevel::Info, data.data(),
                             static_cast<unsigned long>(data.size())));
        const std::vector<TracedText> traces = fixture.Traces();
        if (traces.size() != 1) {
            ADD_FAILURE() << "expected one trace call, got " << traces.size();
            return {};
        }
        time = traces[0].time;
        return Lines(traces[0].text);
    }
};

const std::vector<unsigned char> kSixteen = {'Y',  'M',  'S',  'G',  0x00, 0x10, 0x00, 0x00,
                                             0x00, 0x12, 0x00, 0x06, ' ',  '~',  0x7f, 0xff};
const std::string kSixteenRow = " 59 4d 53 47 00 10 00 00 00 12 00 06 20 7e 7f ff   YMSG........ ~..\r\n";

} // namespace

TEST_F(DebugLogDumpTest, SixteenBytesEndWithABlankRow) {
    SYSTEMTIME time{};
    const std::vector<std::string> lines = DumpLines(kSixteen, time);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ExpectedLine(time, "@@@", ">>> dump memory", "YmsgServiceSocket.cpp", 321));
    EXPECT_EQ(lines[1], kSixteenRow);
    EXPECT_EQ(lines[2], kBlankRow);
}

TEST_F(DebugLogDumpTest, SeventeenBytesPadTheSecondRow) {
    std::vector<unsigned char> data = kSixteen;
    data.push_back('z');
    SYSTEMTIME time{};
    const std::vector<std::string> lines = DumpLines(data, time);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], kSixteenRow);
    EXPECT_EQ(lines[2], " 7a" + std::string(15 * 3, ' ') + "   z" + std::string(15, ' ') + "\r\n");
}

TEST_F(DebugLogDumpTest, NothingToDumpGivesOneBlankRow) {
    SYSTEMTIME time{};
    const std::vector<std::string> lines = DumpLines({}, time);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ExpectedLine(time, "@@@", ">>> dump memory", "YmsgServiceSocket.cpp", 321));
    EXPECT_EQ(lines[1], kBlankRow);
}

TEST_F(DebugLogDumpTest, LargeBuffersAreCutTo1800Bytes) {
    std::vector<unsigned char> data(2000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i % 256);
    SYSTEMTIME time{};
    const std::vector<std::string> lines = DumpLines(data, time);
    // 1800 bytes: 112 full rows and one of 8 bytes.
    ASSERT_EQ(lines.size(), 1u + 113u);
    EXPECT_EQ(lines[0], ExpectedLine(time, "@@@", ">>> dump memory??? size too big, dump 1800 bytes only!",
                                     "YmsgServiceSocket.cpp", 321));
    EXPECT_EQ(lines[1], " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f   ................\r\n");
    EXPECT_EQ(lines[2], " 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f   ................\r\n");
    EXPECT_EQ(lines[5], " 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f   @ABCDEFGHIJKLMNO\r\n");
    EXPECT_EQ(lines[8], " 70 71 72 73 74 75 76 77 78 79 7a 7b 7c 7d 7e 7f   pqrstuvwxyz{|}~.\r\n");
    EXPECT_EQ(lines[16], " f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff   ................\r\n");
    EXPECT_EQ(lines[113],
              " 00 01 02 03 04 05 06 07" + std::string(8 * 3, ' ') + "   ........" + std::string(8, ' ') + "\r\n");
}

TEST_F(DebugLogDumpTest, LevelTestsApplyAsForWrite) {
    fixture.Configure(0, false, 0);
    EXPECT_FALSE(log.Dump("F.cpp", 1, LogLevel::Error, "abc", 3));
    EXPECT_FALSE(log.Dump("F.cpp", 1, LogLevel::Info, nullptr, 3));
    EXPECT_TRUE(fixture.Traces().empty());
}
