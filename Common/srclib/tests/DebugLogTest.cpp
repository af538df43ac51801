#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "DebugLogFixture.h"
#include "Utility.h"

using KxCommon::DebugLog;
using KxCommon::LogLevel;

namespace {

std::string Repeat(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

} // namespace

TEST_F(DebugLogTest, SilentBeforeInitialize) {
    EXPECT_FALSE(log.Write(__FILE__, __LINE__, LogLevel::Error, "x"));
    EXPECT_FALSE(log.Write(L"f.cpp", 1, LogLevel::Error, L"x"));
    EXPECT_FALSE(log.Dump(__FILE__, __LINE__, LogLevel::Error, "ab", 2));
    EXPECT_FALSE(log.Uninitialize());
    EXPECT_TRUE(fixture.Traces().empty());
}

TEST_F(DebugLogTest, DisabledLogAcceptsAndWritesNothing) {
    for (const char* settings : {"Enable=0\r\nLevel=257\r\n", "Level=257\r\n"}) {
        SCOPED_TRACE(settings);
        DebugLog disabled;
        WriteSettings(settings);
        EXPECT_TRUE(disabled.Initialize("KxphYmsg", key));
        EXPECT_TRUE(disabled.Write(__FILE__, __LINE__, LogLevel::Error, "x"));
        EXPECT_TRUE(disabled.Dump(__FILE__, __LINE__, LogLevel::Error, "ab", 2));
        // Disabled comes before the level: a level outside the mask is accepted all the same.
        EXPECT_TRUE(disabled.Write(__FILE__, __LINE__, LogLevel::Info, "x"));
        EXPECT_TRUE(disabled.Write(L"f.cpp", 1, LogLevel::Info, L"x"));
        EXPECT_TRUE(disabled.Dump(__FILE__, __LINE__, LogLevel::Info, "ab", 2));
        EXPECT_FALSE(disabled.IsWritten(LogLevel::Error));
        EXPECT_FALSE(disabled.IsWritten(LogLevel::Info));
    }
    // Also without any ini file.
    KxTest::ScratchFolder empty;
    KxCommon::Storage::Key emptyKey(KxCommon::Storage::Key::kIniFile, empty.PathText().c_str(), "KxProxy.ini");
    EXPECT_TRUE(log.Initialize("KxphYmsg", emptyKey));
    EXPECT_TRUE(log.Write(__FILE__, __LINE__, LogLevel::Error, "x"));
    EXPECT_EQ(fixture.InitializeCalls(), 0);
    EXPECT_TRUE(fixture.Traces().empty());
}

TEST_F(DebugLogTest, KeyWithoutFolderReadsNothingFromTheCurrentFolder) {
    // The current folder holds a settings file that enables the log and a trace library: with no
    // folder in the key, neither may be used (a bare name would find them there).
    KxTest::ScratchFolder current;
    TraceFixture planted(current.PathText());
    ASSERT_TRUE(planted.IsReady());
    current.Write("KxProxy.ini", "[ServiceSession]\r\nEnable=1\r\n[InteractiveSession]\r\nEnable=1\r\n");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(current.PathText());
    KxCommon::Storage::Key noFolder(KxCommon::Storage::Key::kIniFile, "", "KxProxy.ini");
    const bool initialized = log.Initialize("KxphYmsg", noFolder);
    const bool written = log.Write(__FILE__, __LINE__, LogLevel::Error, "x");
    std::filesystem::current_path(previous);
    EXPECT_FALSE(initialized);
    EXPECT_FALSE(written) << "the log stays uninitialised";
    EXPECT_EQ(planted.InitializeCalls(), 0);
    EXPECT_EQ(fixture.InitializeCalls(), 0);
}

TEST_F(DebugLogTest, LevelMaskFiltersAndNamesLevels) {
    struct Case {
        const char* settings;
        uint32_t level;
        bool written;
        const char* name;
    } cases[] = {
        {"Enable=1\r\nLevel=257\r\n", 1, true, ".w."},
        {"Enable=1\r\nLevel=257\r\n", 16, false, nullptr},
        {"Enable=1\r\nLevel=257\r\n", 256, true, "!!!"},
        {"Enable=1\r\nLevel=16\r\n", 16, true, "@@@"},
        {"Enable=1\r\nLevel=0\r\n", 256, false, nullptr},
        {"Enable=1\r\nLevel=0\r\n", 1, false, nullptr},
        {"Enable=1\r\nLevel=2\r\n", 2, true, "???"},
        {"Enable=1\r\n", 256, true, "!!!"}, // "Level" defaults to 256
        {"Enable=1\r\n", 16, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " level " + std::to_string(c.level));
        fixture.Configure(0, false, 0);
        DebugLog caseLog;
        WriteSettings(c.settings);
        ASSERT_TRUE(caseLog.Initialize("KxphYmsg", key));
        EXPECT_EQ(caseLog.Write("src/File.cpp", 7, static_cast<LogLevel>(c.level), "m%d", 1), c.written);
        const std::vector<TracedText> traces = fixture.Traces();
        if (!c.written) {
            EXPECT_TRUE(traces.empty());
            continue;
        }
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, c.name, "m1", "File.cpp", 7));
    }
}

TEST_F(DebugLogTest, ComposesTheExactLineAndHandsOverTimeAndSession) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=273\r\n"));
    EXPECT_TRUE(log.Write("..\\lib\\BufferedSession.cpp", 89, LogLevel::Info, "Session closed"));
    EXPECT_TRUE(
        log.Write("/src/ymsg/YmsgSession.cpp", 4000000000ul, LogLevel::Error, "select() failed (err=%d)", 10054));
    EXPECT_TRUE(log.Write("Bare.cpp", 0, LogLevel::Trace, "%s->%s", "1.2.3.4:5", "6.7.8.9:10"));

    const std::vector<TracedText> traces = fixture.Traces();
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, "@@@", "Session closed", "BufferedSession.cpp", 89));
    EXPECT_EQ(traces[1].text,
              ExpectedLine(traces[1].time, "!!!", "select() failed (err=10054)", "YmsgSession.cpp", 4000000000ul));
    EXPECT_EQ(traces[2].text, ExpectedLine(traces[2].time, ".w.", "1.2.3.4:5->6.7.8.9:10", "Bare.cpp", 0));
    for (const TracedText& traced : traces) {
        EXPECT_EQ(traced.handle, fixture.SessionHandle());
        EXPECT_GE(traced.time.wYear, 2000);
    }
}

TEST_F(DebugLogTest, WideWriteUsesC99ConversionsAndKeepsUnicode) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=256\r\n"));
    EXPECT_TRUE(log.Write(L"..\\ymsg\\Wide.cpp", 12, LogLevel::Error, L"%ls|%s|%d", L"wide", "narrow", 7));
    EXPECT_TRUE(log.Write(L"Wide.cpp", 13, LogLevel::Error, L"[%ls]", L"\u00e9\U0001F600"));
    EXPECT_FALSE(log.Write(L"Wide.cpp", 14, LogLevel::Info, L"filtered"));

    const std::vector<TracedText> traces = fixture.Traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, "!!!", "wide|narrow|7", "Wide.cpp", 12));
    EXPECT_NE(traces[1].wide.find(u"[\u00e9\U0001F600] - Wide.cpp(13)\r\n"), std::u16string::npos);
}

// Past 64 K characters too: a wide text that long is no formatting error.
TEST_F(DebugLogTest, LongMessagesAreWholeUpTo4095AndEmptyBeyond) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=256\r\n"));
    struct Case {
        size_t length;
        bool whole;
    } cases[] = {{300, true}, {1023, true}, {4095, true}, {4096, false}, {5000, false}, {70000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        fixture.Configure(0, false, 0);
        const std::string text = Repeat(c.length);
        const std::wstring wideText(text.begin(), text.end());
        EXPECT_TRUE(log.Write("Long.cpp", 1, LogLevel::Error, "%s", text.c_str()));
        EXPECT_TRUE(log.Write(L"Long.cpp", 1, LogLevel::Error, L"%ls", wideText.c_str()));
        const std::vector<TracedText> traces = fixture.Traces();
        ASSERT_EQ(traces.size(), 2u);
        const std::string expected = c.whole ? text : std::string();
        EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, "!!!", expected, "Long.cpp", 1));
        EXPECT_EQ(traces[1].text, ExpectedLine(traces[1].time, "!!!", expected, "Long.cpp", 1));
    }
}

TEST_F(DebugLogTest, RefusedTraceReturnsFalse) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=256\r\n"));
    fixture.Configure(0, false, 1);
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "refused"));
    EXPECT_FALSE(log.Write(L"F.cpp", 1, LogLevel::Error, L"refused"));
    EXPECT_FALSE(log.Dump("F.cpp", 1, LogLevel::Error, "x", 1));
    EXPECT_EQ(fixture.Traces().size(), 3u);
}

TEST_F(DebugLogTest, MissingTraceLibraryLeavesTheLogSilent) {
    KxTest::ScratchFolder bare;
    bare.Write("KxProxy.ini", "[ServiceSession]\r\nEnable=1\r\n[InteractiveSession]\r\nEnable=1\r\n");
    KxCommon::Storage::Key bareKey(KxCommon::Storage::Key::kIniFile, bare.PathText().c_str(), "KxProxy.ini");
    EXPECT_FALSE(log.Initialize("KxphYmsg", bareKey));
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    EXPECT_FALSE(log.Dump("F.cpp", 1, LogLevel::Error, "x", 1));
    EXPECT_FALSE(log.Uninitialize());
}

TEST_F(DebugLogTest, LibraryLackingAnEntryLeavesTheLogSilent) {
    KxTest::ScratchFolder other;
    TraceFixture partial(other.PathText(), TraceFixture::kPartial);
    ASSERT_TRUE(partial.IsReady());
    other.Write("KxProxy.ini", "[ServiceSession]\r\nEnable=1\r\n[InteractiveSession]\r\nEnable=1\r\n");
    KxCommon::Storage::Key otherKey(KxCommon::Storage::Key::kIniFile, other.PathText().c_str(), "KxProxy.ini");
    EXPECT_FALSE(log.Initialize("KxphYmsg", otherKey));
    EXPECT_EQ(partial.InitializeCalls(), 0);
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    EXPECT_TRUE(partial.Traces().empty());
}

TEST_F(DebugLogTest, FailedSessionStartUnbindsUntilALaterInitializeSucceeds) {
    WriteSettings("Enable=1\r\nLevel=256\r\n");
    struct Case {
        int32_t result;
        bool nullHandle;
    } failures[] = {{5, false}, {0, true}};
    for (const Case& c : failures) {
        fixture.Configure(c.result, c.nullHandle, 0);
        EXPECT_FALSE(log.Initialize("KxphYmsg", key));
        EXPECT_EQ(fixture.InitializeCalls(), 1);
        EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
        EXPECT_TRUE(fixture.Traces().empty());
    }
    fixture.Configure(0, false, 0);
    EXPECT_TRUE(log.Initialize("KxphYmsg", key));
    EXPECT_TRUE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    EXPECT_EQ(fixture.Traces().size(), 1u);
}

TEST_F(DebugLogTest, SettingsRecordCarriesTheTenSettings) {
    ASSERT_TRUE(
        InitializeWith("Enable=1\r\nLevel=16\r\nLogProcess=1\r\nLogUnitType=-2\r\nLogFolder=logs\r\n"
                       "LogPrefix=pre\r\nLogFile=file\r\nLogExtension=txt\r\nRobust=5\r\nDebugger=0\r\n"));
    const KxCommon::DebugTraceSettings s = fixture.Settings();
    bool service = false;
    KxCommon::Utility::IsServiceProcess(service);
    EXPECT_EQ(s.bServiceSession, service ? 1 : 0);
    EXPECT_EQ(s.bRobust, 1);
    EXPECT_EQ(s.bDebugger, 0);
    EXPECT_EQ(s.reserved, 0);
    EXPECT_GE(s.startTime.wYear, 2000);
    EXPECT_EQ(s.nLogProcess, 1);
    EXPECT_EQ(s.nLogUnitType, -2);
    EXPECT_EQ(Narrow(s.szModule), "KxphYmsg");
    EXPECT_EQ(Narrow(s.szLogFolder), "logs");
    EXPECT_EQ(Narrow(s.szLogPrefix), "pre");
    EXPECT_EQ(Narrow(s.szLogFile), "file");
    EXPECT_EQ(Narrow(s.szLogExtension), "txt");
}

TEST_F(DebugLogTest, SettingsRecordDefaultsAndLimits) {
    const std::string longName(40, 'M');
    const std::string longFolder(300, 'f');
    WriteSettings("Enable=1\r\nLogFolder=" + longFolder + "\r\n");
    ASSERT_TRUE(log.Initialize(longName.c_str(), key));
    const KxCommon::DebugTraceSettings s = fixture.Settings();
    EXPECT_EQ(s.bRobust, 0);
    EXPECT_EQ(s.bDebugger, 0);
    EXPECT_EQ(s.nLogProcess, 0);
    EXPECT_EQ(s.nLogUnitType, 0);
    EXPECT_EQ(Narrow(s.szModule), std::string(31, 'M'));
    EXPECT_EQ(Narrow(s.szLogFolder), std::string(259, 'f'));
    EXPECT_EQ(Narrow(s.szLogPrefix), "vrn");
    EXPECT_EQ(Narrow(s.szLogFile), "");
    EXPECT_EQ(Narrow(s.szLogExtension), "log");
    // The line shows the whole module name.
    EXPECT_TRUE(log.Write("F.cpp", 3, LogLevel::Error, "m"));
    const std::vector<TracedText> traces = fixture.Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, "!!!", "m", "F.cpp", 3, longName.c_str()));
}

TEST_F(DebugLogTest, SecondInitializeRereadsSettingsWithoutRebinding) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=256\r\n"));
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Info, "x"));
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=16\r\n"));
    EXPECT_EQ(fixture.InitializeCalls(), 1);
    EXPECT_TRUE(log.Write("F.cpp", 1, LogLevel::Info, "x"));
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    ASSERT_TRUE(InitializeWith("Enable=0\r\n"));
    EXPECT_TRUE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    EXPECT_EQ(fixture.Traces().size(), 1u);
}

TEST_F(DebugLogTest, SectionFollowsTheServiceProbe) {
    folder.Write("KxProxy.ini",
                 "[ServiceSession]\r\nEnable=1\r\nLevel=16\r\n[InteractiveSession]\r\nEnable=1\r\nLevel=256\r\n");
    ASSERT_TRUE(log.Initialize("KxphYmsg", key));
    bool service = true;
    ASSERT_TRUE(KxCommon::Utility::IsServiceProcess(service));
    EXPECT_EQ(log.Write("F.cpp", 1, LogLevel::Error, "x"), !service);
    EXPECT_EQ(log.Write("F.cpp", 1, LogLevel::Info, "x"), service);
}

TEST_F(DebugLogTest, UninitializeEndsTheSession) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\n"));
    EXPECT_TRUE(log.Uninitialize());
    EXPECT_EQ(fixture.UninitializeCalls(), 1);
    EXPECT_EQ(fixture.UninitializedHandle(), fixture.SessionHandle());
    EXPECT_FALSE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
    EXPECT_FALSE(log.Dump("F.cpp", 1, LogLevel::Error, "x", 1));
    EXPECT_FALSE(log.Uninitialize());
    EXPECT_TRUE(fixture.Traces().empty());

    // Initialised again, the library is bound again.
    ASSERT_TRUE(log.Initialize("KxphYmsg", key));
    EXPECT_EQ(fixture.InitializeCalls(), 2);
    EXPECT_TRUE(log.Write("F.cpp", 1, LogLevel::Error, "x"));
}

TEST_F(DebugLogTest, DestructionReleasesABoundLibraryWithoutUninitialize) {
    {
        DebugLog scoped;
        WriteSettings("Enable=1\r\n");
        ASSERT_TRUE(scoped.Initialize("KxphYmsg", key));
    }
    EXPECT_EQ(fixture.InitializeCalls(), 1);
    EXPECT_EQ(fixture.UninitializeCalls(), 0);
}

namespace {

// Whether the run-time library's formatter rejects this conversion (glibc does in the C locale
// for text it cannot convert; others substitute), so the test can tell which outcome is due.
bool NarrowFormatterFails(const char* format, const wchar_t* argument) {
    char buffer[64];
    return std::snprintf(buffer, sizeof(buffer), format, argument) < 0;
}

bool WideFormatterFails(const wchar_t* format, const char* argument) {
    wchar_t buffer[64];
    return std::swprintf(buffer, 64, format, argument) < 0;
}

} // namespace

TEST_F(DebugLogTest, FormattingErrorsAreWrittenAsTheErrorText) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=256\r\n"));
    EXPECT_TRUE(log.Write("F.cpp", 1, LogLevel::Error, "[%ls]", L"\xD800"));
    EXPECT_TRUE(log.Write(L"F.cpp", 2, LogLevel::Error, L"[%s]", "\xff"));
    const std::vector<TracedText> traces = fixture.Traces();
    ASSERT_EQ(traces.size(), 2u);
    if (NarrowFormatterFails("[%ls]", L"\xD800"))
        EXPECT_EQ(traces[0].text, ExpectedLine(traces[0].time, "!!!", "(debug log error)", "F.cpp", 1));
    else
        EXPECT_EQ(traces[0].text.find("(debug log error)"), std::string::npos);
    if (WideFormatterFails(L"[%s]", "\xff"))
        EXPECT_EQ(traces[1].text, ExpectedLine(traces[1].time, "!!!", "(debug log error)", "F.cpp", 2));
    else
        EXPECT_EQ(traces[1].text.find("(debug log error)"), std::string::npos);
}
