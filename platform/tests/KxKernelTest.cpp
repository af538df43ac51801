// Kernel services: version records, critical sections, time, ids, module and short path names,
// local memory and path splitting.
#include "KxPlatform.h"
#include "KxScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

TEST(VersionTest, AcceptsOnlyThePlainOrTheExtendedSize) {
    struct Case {
        DWORD size;
        bool accepted;
    };
    const Case ansi[] = {
        {sizeof(OSVERSIONINFOA), true},      {sizeof(OSVERSIONINFOEXA), true},      {0, false},
        {sizeof(OSVERSIONINFOA) - 1, false}, {sizeof(OSVERSIONINFOEXA) + 4, false}, {sizeof(OSVERSIONINFOW), false}};
    for (const Case& c : ansi) {
        SCOPED_TRACE(c.size);
        OSVERSIONINFOEXA info = {};
        info.dwOSVersionInfoSize = c.size;
        SetLastError(0);
        const BOOL ok = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info));
        EXPECT_EQ(c.accepted, ok != FALSE);
        if (c.accepted) {
            EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), info.dwPlatformId);
        } else {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        }
    }
    const Case wide[] = {{sizeof(OSVERSIONINFOW), true},
                         {sizeof(OSVERSIONINFOEXW), true},
                         {sizeof(OSVERSIONINFOA), false},
                         {sizeof(OSVERSIONINFOEXA), false}};
    for (const Case& c : wide) {
        SCOPED_TRACE(c.size);
        OSVERSIONINFOEXW info = {};
        info.dwOSVersionInfoSize = c.size;
        SetLastError(0);
        EXPECT_EQ(c.accepted, GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) != FALSE);
#ifndef _WIN32
        // Wine's wide call fails without setting the error.
        if (!c.accepted) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        }
#endif
    }
}

TEST(VersionTest, ExtendedRecordIsAWorkstation) {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
    EXPECT_EQ(VER_NT_WORKSTATION, info.wProductType);
    EXPECT_GE(info.dwMajorVersion, 6u);
#ifndef _WIN32
    EXPECT_EQ(6u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
#endif
}

TEST(VersionTest, RecordLayouts) {
    EXPECT_EQ(148u, sizeof(OSVERSIONINFOA));
    EXPECT_EQ(156u, sizeof(OSVERSIONINFOEXA));
    EXPECT_EQ(276u, sizeof(OSVERSIONINFOW));
    EXPECT_EQ(284u, sizeof(OSVERSIONINFOEXW));
    EXPECT_EQ(16u, sizeof(SYSTEMTIME));
}

TEST(CriticalSectionTest, OwnerMayEnterAgainAndOthersWait) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // recursion must not deadlock

    auto otherThreadGetsIn = [&cs] {
        bool entered = false;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&cs) != FALSE;
            if (entered)
                LeaveCriticalSection(&cs);
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(otherThreadGetsIn());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherThreadGetsIn()) << "one Leave per Enter";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherThreadGetsIn());
    DeleteCriticalSection(&cs);
}

TEST(TimeTest, LocalTimeMatchesTheCalendar) {
    const std::time_t before = std::time(nullptr);
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::time_t after = std::time(nullptr);
    std::tm parts = *std::localtime(&before);
    if (before != after)
        GTEST_SKIP() << "the second changed during the reading";
    EXPECT_EQ(parts.tm_year + 1900, now.wYear);
    EXPECT_EQ(parts.tm_mon + 1, now.wMonth);
    EXPECT_EQ(parts.tm_mday, now.wDay);
    EXPECT_EQ(parts.tm_wday, now.wDayOfWeek);
    EXPECT_EQ(parts.tm_hour, now.wHour);
    EXPECT_EQ(parts.tm_min, now.wMinute);
    EXPECT_LT(now.wMilliseconds, 1000);
}

TEST(TimeTest, SleepWaitsAtLeastRoughlyTheTime) {
    const DWORD start = GetTickCount();
    Sleep(60);
    EXPECT_GE(GetTickCount() - start, 45u); // tick granularity on Windows is about 16 ms
}

TEST(IdentityTest, ThreadIdsDifferAndLastErrorIsPerThread) {
    // Both threads set their error, then wait for each other with plain atomics (any system call
    // in between could overwrite the value), then read it back.
    std::atomic<int> ready{0};
    DWORD ids[2] = {0, 0};
    DWORD errors[2] = {0, 0};
    auto body = [&](int index) {
        ids[index] = GetCurrentThreadId();
        SetLastError(1000 + index);
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        errors[index] = GetLastError();
    };
    std::thread first(body, 0), second(body, 1);
    first.join();
    second.join();
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(1000u, errors[0]);
    EXPECT_EQ(1001u, errors[1]);
    EXPECT_NE(0u, GetCurrentProcessId());
#ifndef _WIN32
    EXPECT_EQ(static_cast<DWORD>(getpid()), GetCurrentProcessId());
    EXPECT_EQ(static_cast<DWORD>(syscall(SYS_gettid)), GetCurrentThreadId());
#endif
}

std::string ExecutablePath() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, sizeof(path));
    return std::string(path, length);
}

TEST(ModuleFileNameTest, NamesTheExecutable) {
    const std::string path = ExecutablePath();
    EXPECT_EQ(path.size(), std::strlen(path.c_str()));
    EXPECT_NE(std::string::npos, path.find("kxplatform_tests"));
    EXPECT_TRUE(std::filesystem::exists(path));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), path);
#endif
}

TEST(ModuleFileNameTest, TruncatesToTheBufferSize) {
    const std::string path = ExecutablePath();
    char small[6];
    std::memset(small, 'X', sizeof(small));
    SetLastError(0);
    EXPECT_EQ(sizeof(small), GetModuleFileNameA(nullptr, small, sizeof(small)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(path.substr(0, 5), std::string(small, 5));

    WCHAR wide[6];
    SetLastError(0);
    EXPECT_EQ(6u, GetModuleFileNameW(nullptr, wide, 6));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
#ifndef _WIN32
    // Terminated as since Vista; Wine keeps the older rule and fills all nSize units.
    EXPECT_EQ('\0', small[5]);
    EXPECT_EQ(0, wide[5]);
#endif

    WCHAR full[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, full, MAX_PATH * 4);
    EXPECT_EQ(KxOs::Utf8ToUtf16(path), std::u16string(reinterpret_cast<const char16_t*>(full), length));
}

class ShortPathTest : public KxScratchFolder {};

TEST_F(ShortPathTest, ReturnValueRules) {
    const std::string path = WriteFile("a.ini", "x");
    const DWORD needed = GetShortPathNameA(path.c_str(), nullptr, 0);
    ASSERT_GT(needed, 1u);
    std::string shortPath(needed, '\0');
    EXPECT_EQ(needed - 1, GetShortPathNameA(path.c_str(), &shortPath[0], needed));
    shortPath.resize(needed - 1);
    EXPECT_EQ("a.ini", std::string(PathFindFileNameA(shortPath.c_str())));
    EXPECT_TRUE(std::filesystem::exists(shortPath));
    // One unit short: the needed size again, with the terminator.
    std::string tooSmall(needed, '\0');
    EXPECT_EQ(needed, GetShortPathNameA(path.c_str(), &tooSmall[0], needed - 1));
#ifndef _WIN32
    EXPECT_EQ(path, shortPath); // Linux has no short names
#endif

    const std::u16string widePath = KxOs::Utf8ToUtf16(path);
    WCHAR wide[MAX_PATH * 4];
    const DWORD length = GetShortPathNameW(reinterpret_cast<LPCWSTR>(widePath.c_str()), wide, MAX_PATH * 4);
    EXPECT_EQ(KxOs::Utf8ToUtf16(shortPath), std::u16string(reinterpret_cast<const char16_t*>(wide), length));
}

TEST_F(ShortPathTest, MissingPathFails) {
    char buffer[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(0u, GetShortPathNameA(PathOf("absent.ini").c_str(), buffer, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(LocalMemoryTest, ZeroInitialisedBlocks) {
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, SECURITY_MAX_SID_SIZE));
    ASSERT_NE(nullptr, block);
    for (unsigned i = 0; i < SECURITY_MAX_SID_SIZE; ++i)
        ASSERT_EQ(0, block[i]) << i;
    EXPECT_EQ(nullptr, LocalFree(block));
}

void __cdecl IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

class SplitPathTest : public ::testing::Test {
protected:
    // The checked run-time functions report bad arguments through this handler before they fail.
    void SetUp() override { m_previous = _set_invalid_parameter_handler(IgnoreInvalidParameter); }
    void TearDown() override { _set_invalid_parameter_handler(m_previous); }
    _invalid_parameter_handler m_previous = nullptr;
};

TEST_F(SplitPathTest, SplitsAtTheLastSeparatorAndDot) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c", ".txt"},
        {"a\\b.d\\file", "a\\b.d\\", "file", ""},
        {"mixed/sep\\x.y", "mixed/sep\\", "x", ".y"},
        {"name.tar.gz", "", "name.tar", ".gz"},
        {".hidden", "", "", ".hidden"},
        {"folder/", "folder/", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char drive[3] = "?", dir[256] = "?", name[256] = "?", ext[256] = "?";
        ASSERT_EQ(0,
                  _splitpath_s(c.path, drive, sizeof(drive), dir, sizeof(dir), name, sizeof(name), ext, sizeof(ext)));
        EXPECT_STREQ("", drive);
        EXPECT_STREQ(c.dir, dir);
        EXPECT_STREQ(c.name, name);
        EXPECT_STREQ(c.ext, ext);
    }
    // Parts that the caller does not want are skipped.
    char dir[256];
    ASSERT_EQ(0, _splitpath_s("/x/y.z", nullptr, 0, dir, sizeof(dir), nullptr, 0, nullptr, 0));
    EXPECT_STREQ("/x/", dir);
}

TEST_F(SplitPathTest, BadArgumentsAndSmallBuffers) {
    char drive[3], dir[4], name[16], ext[16];
    std::strcpy(name, "stale");
    EXPECT_EQ(ERANGE, _splitpath_s("/long/dir/f.e", drive, sizeof(drive), dir, sizeof(dir), name, sizeof(name), ext,
                                   sizeof(ext)));
    EXPECT_STREQ("", dir);
    EXPECT_STREQ("", name) << "every part is cleared";
    EXPECT_STREQ("", ext);

    EXPECT_EQ(EINVAL,
              _splitpath_s(nullptr, drive, sizeof(drive), dir, sizeof(dir), name, sizeof(name), ext, sizeof(ext)));
    EXPECT_EQ(EINVAL, _splitpath_s("/a/b", drive, sizeof(drive), nullptr, 8, name, sizeof(name), ext, sizeof(ext)));
    EXPECT_EQ(EINVAL, _splitpath_s("/a/b", drive, sizeof(drive), dir, 0, name, sizeof(name), ext, sizeof(ext)));
}

TEST_F(SplitPathTest, HandlerSetterReturnsThePrevious) {
    EXPECT_EQ(IgnoreInvalidParameter, _set_invalid_parameter_handler(m_previous));
    EXPECT_EQ(m_previous, _set_invalid_parameter_handler(IgnoreInvalidParameter));
}

} // namespace
