// White-box tests of the trace library's parts: names, folders, record reading, UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "LogFileName.h"
#include "TraceRecordBuilder.h"
#include "TraceSettings.h"
#include "Utf8Text.h"

using KxDbg::LogFileName;
using KxDbg::TraceSettings;

namespace {

struct NameCase {
    const char* title;
    std::u16string prefix;
    std::u16string file;
    std::u16string module;
    std::u16string extension;
    int32_t logProcess;
    int32_t unit;
    SYSTEMTIME time;
    std::u16string expected;
};

const NameCase kNameCases[] = {
    {"defaults, daily", u"vrn", u"", u"KxphYmsg", u"log", 0, 0, MakeTime(2026, 12, 27, 1),
     u"vrn_KxphYmsg_20261227.log"},
    {"hourly adds the hour", u"vrn", u"", u"KxphYmsg", u"log", 0, 1, MakeTime(2026, 12, 27, 1),
     u"vrn_KxphYmsg_2026122701.log"},
    {"hour 23", u"vrn", u"", u"KxphYmsg", u"log", 0, 1, MakeTime(2026, 1, 2, 23), u"vrn_KxphYmsg_2026010223.log"},
    {"process id", u"vrn", u"", u"KxphYmsg", u"log", 1, 0, MakeTime(2026, 12, 27, 1),
     u"vrn_KxphYmsg_4242_20261227.log"},
    {"any nonzero LogProcess", u"vrn", u"", u"KxphYmsg", u"log", -5, 1, MakeTime(2026, 12, 27, 9),
     u"vrn_KxphYmsg_4242_2026122709.log"},
    {"LogFile wins over module", u"vrn", u"proxy", u"KxphYmsg", u"txt", 0, 0, MakeTime(2026, 3, 4, 5),
     u"vrn_proxy_20260304.txt"},
    {"no prefix", u"", u"proxy", u"KxphYmsg", u"log", 0, 0, MakeTime(2026, 3, 4, 5), u"proxy_20260304.log"},
    {"no prefix, file nor module", u"", u"", u"", u"log", 0, 0, MakeTime(2026, 3, 4, 5), u"20260304.log"},
    {"no extension, no dot", u"vrn", u"", u"KxphYmsg", u"", 0, 0, MakeTime(2026, 3, 4, 5), u"vrn_KxphYmsg_20260304"},
    {"extension with its own dot", u"vrn", u"", u"KxphYmsg", u".log", 0, 0, MakeTime(2026, 3, 4, 5),
     u"vrn_KxphYmsg_20260304.log"},
    {"unknown unit is daily", u"vrn", u"", u"KxphYmsg", u"log", 0, 7, MakeTime(2026, 3, 4, 5),
     u"vrn_KxphYmsg_20260304.log"},
    {"non-ASCII parts kept", u"\u00e9t\u00e9", u"\u65e5\u5fd7", u"KxphYmsg", u"log", 0, 0, MakeTime(2026, 3, 4, 5),
     u"\u00e9t\u00e9_\u65e5\u5fd7_20260304.log"},
};

TEST(LogFileNameTest, ComposesFromPrefixFilePidAndUnit) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.title);
        TraceRecordBuilder b;
        b.Prefix(c.prefix).File(c.file).Module(c.module).Extension(c.extension).LogProcess(c.logProcess).Unit(c.unit);
        const TraceSettings s = TraceSettings::FromRecord(b.Record());
        EXPECT_EQ(LogFileName::Compose(s, 4242, c.time), c.expected);
    }
}

TEST(LogFileNameTest, UnitKeyChangesWithDayOrHourOnly) {
    const SYSTEMTIME a = MakeTime(2026, 12, 27, 1, 0);
    const SYSTEMTIME sameHour = MakeTime(2026, 12, 27, 1, 59);
    const SYSTEMTIME nextHour = MakeTime(2026, 12, 27, 2, 0);
    const SYSTEMTIME nextDay = MakeTime(2026, 12, 28, 1, 0);
    const SYSTEMTIME nextMonthSameDay = MakeTime(2027, 1, 27, 1, 0);
    using U = TraceSettings::Unit;
    EXPECT_EQ(LogFileName::UnitKey(U::Day, a), LogFileName::UnitKey(U::Day, nextHour));
    EXPECT_NE(LogFileName::UnitKey(U::Day, a), LogFileName::UnitKey(U::Day, nextDay));
    EXPECT_NE(LogFileName::UnitKey(U::Day, a), LogFileName::UnitKey(U::Day, nextMonthSameDay));
    EXPECT_EQ(LogFileName::UnitKey(U::Hour, a), LogFileName::UnitKey(U::Hour, sameHour));
    EXPECT_NE(LogFileName::UnitKey(U::Hour, a), LogFileName::UnitKey(U::Hour, nextHour));
    EXPECT_NE(LogFileName::UnitKey(U::Hour, a), LogFileName::UnitKey(U::Hour, nextDay));
}

TEST(LogFileNameTest, RejectsTimesThatCannotNameAFile) {
    EXPECT_TRUE(LogFileName::IsPlausible(MakeTime(2026, 12, 31, 23)));
    EXPECT_TRUE(LogFileName::IsPlausible(MakeTime(1601, 1, 1, 0)));
    const SYSTEMTIME bad[] = {MakeTime(2026, 0, 1, 0),  MakeTime(2026, 13, 1, 0), MakeTime(2026, 1, 0, 0),
                              MakeTime(2026, 1, 32, 0), MakeTime(2026, 1, 1, 24), MakeTime(0, 1, 1, 0),
                              MakeTime(65535, 1, 1, 0)};
    for (const SYSTEMTIME& t : bad) {
        SCOPED_TRACE(testing::Message() << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour);
        EXPECT_FALSE(LogFileName::IsPlausible(t));
    }
}

TEST(LogFileNameTest, FolderFallsBackToTheHostFolderAndResolvesRelativeOnes) {
    const std::filesystem::path host = std::filesystem::temp_directory_path() / "host";
    const std::filesystem::path absolute = std::filesystem::temp_directory_path() / "logs";
    EXPECT_EQ(LogFileName::ResolveFolder(u"", host.u16string()), host.u16string());
    EXPECT_EQ(LogFileName::ResolveFolder(absolute.u16string(), host.u16string()), absolute.u16string());
    EXPECT_EQ(std::filesystem::path(LogFileName::ResolveFolder(u"logs", host.u16string())), host / "logs");
    EXPECT_EQ(LogFileName::ResolveFolder(u"logs", u""), u"logs");
}

TEST(LogFileNameTest, HostExecutableFolderHoldsThisExecutable) {
    const std::filesystem::path folder(LogFileName::HostExecutableFolder());
    ASSERT_FALSE(folder.empty());
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found = found || entry.path().filename().u8string().find("kxdbg_core_test") == 0;
    EXPECT_TRUE(found) << folder.u8string();
}

TEST(TraceSettingsTest, CopiesFlagsAndTexts) {
    TraceRecordBuilder b;
    b.Folder(u"C:\\logs").Prefix(u"p").File(u"f").Extension(u"e").Robust(true).Debugger(true).Unit(1).LogProcess(3);
    KxCommon::DebugTraceSettings record = b.Record();
    record.bServiceSession = 1;
    record.bRobust = 7; // any nonzero byte counts
    record.startTime = MakeTime(2026, 12, 27, 1);
    const TraceSettings s = TraceSettings::FromRecord(record);
    EXPECT_TRUE(s.bServiceSession);
    EXPECT_TRUE(s.bRobust);
    EXPECT_TRUE(s.bDebugger);
    EXPECT_TRUE(s.bLogProcess);
    EXPECT_EQ(s.unit, TraceSettings::Unit::Hour);
    EXPECT_EQ(s.startTime.wYear, 2026);
    EXPECT_EQ(s.module, u"KxphYmsg");
    EXPECT_EQ(s.folder, u"C:\\logs");
    EXPECT_EQ(s.prefix, u"p");
    EXPECT_EQ(s.file, u"f");
    EXPECT_EQ(s.extension, u"e");
}

TEST(TraceSettingsTest, UnterminatedFieldsAreCutAtTheirArraySize) {
    KxCommon::DebugTraceSettings record;
    std::memset(&record, 0, sizeof record);
    std::fill(std::begin(record.szModule), std::end(record.szModule), u'm');
    std::fill(std::begin(record.szLogFolder), std::end(record.szLogFolder), u'd');
    std::fill(std::begin(record.szLogPrefix), std::end(record.szLogPrefix), u'p');
    std::fill(std::begin(record.szLogFile), std::end(record.szLogFile), u'f');
    std::fill(std::begin(record.szLogExtension), std::end(record.szLogExtension), u'e');
    const TraceSettings s = TraceSettings::FromRecord(record);
    // A run-on read would pull the next field's letters in.
    EXPECT_EQ(s.module, std::u16string(32, u'm'));
    EXPECT_EQ(s.folder, std::u16string(260, u'd'));
    EXPECT_EQ(s.prefix, std::u16string(256, u'p'));
    EXPECT_EQ(s.file, std::u16string(256, u'f'));
    EXPECT_EQ(s.extension, std::u16string(256, u'e'));
}

struct Utf8Case {
    const char* title;
    std::u16string input;
    std::string expected;
};

const Utf8Case kUtf8Cases[] = {
    {"ASCII with CR LF", u"abc\r\n", "abc\r\n"},
    {"two-byte", u"\u00e9", "\xc3\xa9"},
    {"three-byte", u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
    {"last BMP unit", u"\uffff", "\xef\xbf\xbf"},
    {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
    {"highest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xef\xbf\xbd"},
    {"lone high before a letter", std::u16string(1, char16_t(0xD83D)) + u"b",
     "\xef\xbf\xbd"
     "b"},
    {"lone low surrogate", std::u16string(1, char16_t(0xDE00)) + u"b",
     "\xef\xbf\xbd"
     "b"},
    {"two highs then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
     "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {"empty", u"", ""},
};

TEST(Utf8TextTest, ConvertsUtf16) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.title);
        std::string out = "x";
        KxDbg::Utf8Text::AppendUtf16(out, c.input.c_str());
        EXPECT_EQ(out, "x" + c.expected);
    }
}

} // namespace
