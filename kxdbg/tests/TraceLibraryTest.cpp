// The built library, loaded with LoadLibraryA: files, rotation, content, flushing, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "TraceLibrary.h"
#include "TraceRecordBuilder.h"

using KxTest::ScratchFolder;

namespace {

namespace fs = std::filesystem;

std::string ExeSuffix() {
#if defined(_WIN32)
    return ".exe";
#else
    return "";
#endif
}

class TraceLibraryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib.Bound()) << "cannot load " << lib.Path(); }

    // Opens a session on `builder`'s record; the test fails at once when that is refused.
    void* Open(const TraceRecordBuilder& builder) {
        void* h = nullptr;
        EXPECT_EQ(lib.Initialize(&h, &builder.Record()), 0);
        EXPECT_NE(h, nullptr);
        return h;
    }

    TraceLibrary lib;
    ScratchFolder folder;
};

TEST_F(TraceLibraryTest, DailyFilesRotateByTheTimeOfEachText) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()).Robust(true));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME day1 = MakeTime(2026, 12, 27, 23, 58);
    const SYSTEMTIME day1Later = MakeTime(2026, 12, 27, 23, 59);
    const SYSTEMTIME day2 = MakeTime(2026, 12, 28, 0, 0);
    EXPECT_EQ(lib.Trace(h, &day1, u"one\r\n"), 0);
    EXPECT_EQ(lib.Trace(h, &day1Later, u"two\r\n"), 0);
    EXPECT_EQ(lib.Trace(h, &day2, u"three\r\n"), 0);
    // Time going back (clock set back) returns to the earlier day's file.
    EXPECT_EQ(lib.Trace(h, &day1, u"four\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);

    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"vrn_KxphYmsg_20261227.log", "vrn_KxphYmsg_20261228.log"}));
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "vrn_KxphYmsg_20261227.log"), "one\r\ntwo\r\nfour\r\n");
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "vrn_KxphYmsg_20261228.log"), "three\r\n");
}

TEST_F(TraceLibraryTest, HourlyFilesRotateByHourAndCarryThePid) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()).Unit(KxCommon::kLogUnitHour).LogProcess(1).File(u"px"));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t1 = MakeTime(2026, 12, 27, 1, 0);
    const SYSTEMTIME t1b = MakeTime(2026, 12, 27, 1, 59);
    const SYSTEMTIME t2 = MakeTime(2026, 12, 27, 2, 0);
    EXPECT_EQ(lib.Trace(h, &t1, u"a\r\n"), 0);
    EXPECT_EQ(lib.Trace(h, &t1b, u"b\r\n"), 0);
    EXPECT_EQ(lib.Trace(h, &t2, u"c\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);

    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string first = "vrn_px_" + pid + "_2026122701.log";
    const std::string second = "vrn_px_" + pid + "_2026122702.log";
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / first), "a\r\nb\r\n");
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / second), "c\r\n");
}

TEST_F(TraceLibraryTest, WritesNonAsciiTextAsUtf8) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()).Prefix(u"").Extension(u"txt"));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(h, &t, u"caf\u00e9 \u65e5\u672c \U0001F600\r\nline 2\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "KxphYmsg_20260506.txt"),
              "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\r\nline 2\r\n");
}

TEST_F(TraceLibraryTest, RobustMakesEveryTextVisibleBeforeUninitialize) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()).Robust(true));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    const fs::path file = folder.Path() / "vrn_KxphYmsg_20260506.log";
    EXPECT_EQ(lib.Trace(h, &t, u"first\r\n"), 0);
    EXPECT_EQ(ScratchFolder::Read(file), "first\r\n");
    EXPECT_EQ(lib.Trace(h, &t, u"second\r\n"), 0);
    EXPECT_EQ(ScratchFolder::Read(file), "first\r\nsecond\r\n");
    EXPECT_EQ(lib.Uninitialize(h), 0);
}

TEST_F(TraceLibraryTest, WithoutRobustEverythingIsOnDiskAfterUninitialize) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        expected += line;
        const std::u16string text(line.begin(), line.end());
        ASSERT_EQ(lib.Trace(h, &t, text.c_str()), 0);
    }
    EXPECT_EQ(lib.Uninitialize(h), 0);
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "vrn_KxphYmsg_20260506.log"), expected);
}

// Polls until the file holds expected (the flusher's period is a second); the last content read.
std::string WaitForContent(const fs::path& file, const std::string& expected) {
    std::string content;
    for (int i = 0; i < 100; ++i) {
        content = ScratchFolder::Read(file);
        if (content == expected)
            break;
        Sleep(50);
    }
    return content;
}

TEST_F(TraceLibraryTest, WithoutRobustATextReachesTheDiskWithoutAnotherCall) {
    void* h = Open(TraceRecordBuilder().Folder(folder.Text()));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(h, &t, u"first\r\n"), 0);
    EXPECT_EQ(lib.Trace(h, &t, u"second\r\n"), 0);
    // No further call and no Uninitialize: the buffer is written out by the library itself.
    EXPECT_EQ(WaitForContent(folder.Path() / "vrn_KxphYmsg_20260506.log", "first\r\nsecond\r\n"),
              "first\r\nsecond\r\n");
    EXPECT_EQ(lib.Uninitialize(h), 0);
}

TEST(TraceLibraryUnload, UnloadWithoutUninitializeLosesNothing) {
    ScratchFolder own;
    {
        TraceLibrary other; // the only load of the library here, freed without KxDbgUninitialize
        ASSERT_TRUE(other.Bound());
        void* h = nullptr;
        ASSERT_EQ(other.Initialize(&h, &TraceRecordBuilder().Folder(own.Text()).Record()), 0);
        const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
        EXPECT_EQ(other.Trace(h, &t, u"kept\r\n"), 0);
    }
    EXPECT_EQ(WaitForContent(own.Path() / "vrn_KxphYmsg_20260506.log", "kept\r\n"), "kept\r\n");
    // The library's thread wakes once a second: it must still find its code mapped.
    Sleep(2 * 1000);
}

TEST_F(TraceLibraryTest, ProcessExitWithoutUninitializeLosesNothing) {
    ChildProcess writer;
    const std::string exe = (fs::path(lib.Path()).parent_path() / ("kxdbg_exit_writer" + ExeSuffix())).string();
    ASSERT_TRUE(writer.Start({ChildProcess::NativePath(exe), ChildProcess::NativePath(folder.Path().string()), "300"},
                             (folder.Path() / "out.txt").string(), (folder.Path() / "err.txt").string()));
    ASSERT_EQ(writer.Wait(60000), 0);
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "vrn_KxphYmsg_20260506.log"), expected);
}

TEST_F(TraceLibraryTest, AppendsToTheFileOfAnEarlierSession) {
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    for (const char16_t* text : {u"run 1\r\n", u"run 2\r\n"}) {
        void* h = Open(TraceRecordBuilder().Folder(folder.Text()));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(lib.Trace(h, &t, text), 0);
        EXPECT_EQ(lib.Uninitialize(h), 0);
    }
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "vrn_KxphYmsg_20260506.log"), "run 1\r\nrun 2\r\n");
}

TEST_F(TraceLibraryTest, CreatesAMissingFolderWithItsParents) {
    // Non-ASCII on the way: the path must travel as UTF-16, not through a narrow code page.
    const fs::path nested = folder.Path() / fs::path(u"d\u00e9j\u00e0 \u65e5") / "b";
    void* h = Open(TraceRecordBuilder().Folder(nested.u16string()).Robust(true));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(h, &t, u"x\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);
    EXPECT_EQ(ScratchFolder::Read(nested / "vrn_KxphYmsg_20260506.log"), "x\r\n");
}

TEST_F(TraceLibraryTest, EmptyFolderMeansTheHostExecutablesFolder) {
    // A prefix of our own, so the file cannot be mistaken for another run's.
    const std::u16string prefix = u"kxdbgtest" + fs::path(std::to_string(GetCurrentProcessId())).u16string();
    void* h = Open(TraceRecordBuilder().Prefix(prefix).Robust(true));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(h, &t, u"here\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);
    const fs::path file = fs::path(lib.Path()).parent_path() / (fs::path(prefix).u8string() + "_KxphYmsg_20260506.log");
    EXPECT_EQ(ScratchFolder::Read(file), "here\r\n");
    std::error_code ec;
    fs::remove(file, ec);
}

TEST_F(TraceLibraryTest, UnwritableFolderFailsAndALaterTextRetries) {
    // A file where a folder should be: no account, root included, can create the folder.
    const fs::path blocker = folder.Path() / "blocked";
    std::ofstream(blocker) << "not a folder";
    void* h = Open(TraceRecordBuilder().Folder((blocker / "logs").u16string()).Robust(true));
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(h, &t, u"lost\r\n"), -2);
    EXPECT_EQ(lib.Trace(h, &t, u"lost too\r\n"), -2);
    fs::remove(blocker);
    EXPECT_EQ(lib.Trace(h, &t, u"kept\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);
    EXPECT_EQ(ScratchFolder::Read(blocker / "logs" / "vrn_KxphYmsg_20260506.log"), "kept\r\n");
}

TEST_F(TraceLibraryTest, BadArgumentsAreRefusedWithoutCrashing) {
    const TraceRecordBuilder builder = TraceRecordBuilder().Folder(folder.Text());
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(lib.Initialize(nullptr, &builder.Record()), -1);
    EXPECT_EQ(lib.Initialize(&h, nullptr), -1);
    EXPECT_EQ(h, nullptr) << "a refused start leaves no stale handle";

    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    EXPECT_EQ(lib.Trace(nullptr, &t, u"x\r\n"), -1);
    EXPECT_EQ(lib.Uninitialize(nullptr), -1);

    h = Open(builder);
    ASSERT_NE(h, nullptr);
    const SYSTEMTIME badMonth = MakeTime(2026, 13, 6, 7);
    const SYSTEMTIME badHour = MakeTime(2026, 5, 6, 24);
    EXPECT_EQ(lib.Trace(h, nullptr, u"x\r\n"), -1);
    EXPECT_EQ(lib.Trace(h, &t, nullptr), -1);
    EXPECT_EQ(lib.Trace(h, &badMonth, u"x\r\n"), -1);
    EXPECT_EQ(lib.Trace(h, &badHour, u"x\r\n"), -1);
    EXPECT_TRUE(folder.Files().empty()) << "nothing written for refused texts";
    EXPECT_EQ(lib.Trace(h, &t, u"ok\r\n"), 0);
    EXPECT_EQ(lib.Uninitialize(h), 0);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"vrn_KxphYmsg_20260506.log"});
}

TEST_F(TraceLibraryTest, RecordWithUnterminatedFieldsIsReadWithinBounds) {
    KxCommon::DebugTraceSettings record = TraceRecordBuilder().Folder(folder.Text()).Record();
    std::fill(std::begin(record.szModule), std::end(record.szModule), u'm');
    std::fill(std::begin(record.szLogPrefix), std::end(record.szLogPrefix), u'p');
    std::fill(std::begin(record.szLogFile), std::end(record.szLogFile), u'f');
    std::fill(std::begin(record.szLogExtension), std::end(record.szLogExtension), u'e');
    record.nLogUnitType = 0x41414141;
    void* h = nullptr;
    ASSERT_EQ(lib.Initialize(&h, &record), 0);
    ASSERT_NE(h, nullptr);
    // A name of over 800 characters: file systems refuse it (-2); the caller survives either way.
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    const int32_t result = lib.Trace(h, &t, u"x\r\n");
    EXPECT_TRUE(result == 0 || result == -2) << result;
    EXPECT_EQ(lib.Uninitialize(h), 0);
}

TEST_F(TraceLibraryTest, DebuggerSettingCopiesEachTextBesideTheFile) {
    const SYSTEMTIME t = MakeTime(2026, 5, 6, 7);
    void* quiet = Open(TraceRecordBuilder().Folder(folder.Text()).Prefix(u"quiet"));
    void* loud = Open(TraceRecordBuilder().Folder(folder.Text()).Prefix(u"loud").Debugger(true));
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(loud, nullptr);
    testing::internal::CaptureStderr();
    const int32_t quietResult = lib.Trace(quiet, &t, u"not copied\r\n");
    const int32_t loudResult = lib.Trace(loud, &t, u"copied \u00e9\r\n");
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quietResult, 0);
    EXPECT_EQ(loudResult, 0);
    EXPECT_EQ(lib.Uninitialize(quiet), 0);
    EXPECT_EQ(lib.Uninitialize(loud), 0);
    // The copy never replaces the file.
    EXPECT_EQ(ScratchFolder::Read(folder.Path() / "loud_KxphYmsg_20260506.log"), "copied \xc3\xa9\r\n");
#if defined(_WIN32)
    EXPECT_EQ(captured, "") << "Windows sends the copy to OutputDebugStringW, not stderr";
#else
    EXPECT_EQ(captured, "copied \xc3\xa9\r\n");
#endif
}

} // namespace
