// Run-time loading, the system functions that the code above looks up by name, and the
// environment answers behind them.
#include "KxPlatform.h"
#include "KxScratchFolder.h"
#include "KxTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace {

typedef decltype(&ProcessIdToSessionId) ProcessIdToSessionIdFn;
typedef decltype(&GetNativeSystemInfo) GetNativeSystemInfoFn;
typedef decltype(&CreateWellKnownSid) CreateWellKnownSidFn;
typedef decltype(&CheckTokenMembership) CheckTokenMembershipFn;

template <typename Function>
Function Resolve(const char* module, const char* name) {
    HMODULE handle = LoadLibraryA(module);
    EXPECT_NE(nullptr, handle) << module;
    if (!handle)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

std::string TestLibraryPath() {
    const std::string folder = KxTest::ExecutableFolder();
    EXPECT_FALSE(folder.empty());
    return folder + "kxplatform_testlib" + KX_DLL_SUFFIX;
}

class LibraryTest : public KxScratchFolder {};

TEST_F(LibraryTest, MissingFileIsModuleNotFound) {
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA(PathOf(std::string("absent") + KX_DLL_SUFFIX).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA((std::string("kx-no-such-library") + KX_DLL_SUFFIX).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST_F(LibraryTest, FileThatIsNoLibraryIsBadFormat) {
    const std::string path = WriteFile(std::string("text") + KX_DLL_SUFFIX, "this is not a library\n");
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
}

TEST_F(LibraryTest, LoadsResolvesNamesAndFrees) {
    const std::string path = TestLibraryPath();
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(nullptr, module) << path << " error " << GetLastError();

    typedef int (*AnswerFn)();
    AnswerFn answer = reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(GetProcAddress(module, "KxTestAnswer")));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());

    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(module, "KxTestMissing"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

    char name[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(module, name, sizeof(name));
    ASSERT_GT(length, 0u);
    EXPECT_STREQ((std::string("kxplatform_testlib") + KX_DLL_SUFFIX).c_str(), PathFindFileNameA(name));

    // A second load is the same module with one more reference.
    HMODULE again = LoadLibraryA(path.c_str());
    EXPECT_EQ(module, again);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(nullptr, GetProcAddress(module, "KxTestAnswer"));

    // A bare name is found beside the executable, and without its extension too.
    HMODULE bare = LoadLibraryA("kxplatform_testlib");
    EXPECT_EQ(module, bare);
    EXPECT_TRUE(FreeLibrary(bare));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(SystemModuleTest, ServesTheLookedUpFunctions) {
    struct Case {
        const char* module;
        const char* function;
    };
    const Case cases[] = {
        {"kernel32.dll", "ProcessIdToSessionId"}, {"kernel32.dll", "GetNativeSystemInfo"},
        {"KERNEL32.DLL", "GetNativeSystemInfo"},  {"advapi32.dll", "CreateWellKnownSid"},
        {"advapi32.dll", "CheckTokenMembership"}, {"Advapi32.dll", "CheckTokenMembership"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + "!" + c.function);
        HMODULE module = LoadLibraryA(c.module);
        ASSERT_NE(nullptr, module);
        EXPECT_NE(nullptr, GetProcAddress(module, c.function));
        EXPECT_TRUE(FreeLibrary(module));
    }
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(kernel, "KxNoSuchFunction"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

TEST(SystemModuleTest, SessionIdOfThisProcess) {
    ProcessIdToSessionIdFn query = Resolve<ProcessIdToSessionIdFn>("kernel32.dll", "ProcessIdToSessionId");
    ASSERT_NE(nullptr, query);
    DWORD session = 0xFFFFFFFF;
    ASSERT_TRUE(query(GetCurrentProcessId(), &session));
    EXPECT_NE(0xFFFFFFFFu, session);
}

TEST(SystemModuleTest, NativeArchitecture) {
    GetNativeSystemInfoFn query = Resolve<GetNativeSystemInfoFn>("kernel32.dll", "GetNativeSystemInfo");
    ASSERT_NE(nullptr, query);
    SYSTEM_INFO info;
    std::memset(&info, 0xCC, sizeof(info));
    query(&info);
    const WORD known[] = {PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_ARM64};
    EXPECT_NE(std::end(known), std::find(std::begin(known), std::end(known), info.wProcessorArchitecture));
    EXPECT_GT(info.dwNumberOfProcessors, 0u);
    EXPECT_GT(info.dwPageSize, 0u);
#ifndef _WIN32
    struct utsname names;
    ASSERT_EQ(0, uname(&names));
    if (std::strcmp(names.machine, "x86_64") == 0) {
        EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
    } else if (std::strcmp(names.machine, "aarch64") == 0) {
        EXPECT_EQ(PROCESSOR_ARCHITECTURE_ARM64, info.wProcessorArchitecture);
    }
#endif
}

TEST(SystemModuleTest, BuildsWellKnownIdentifiers) {
    CreateWellKnownSidFn create = Resolve<CreateWellKnownSidFn>("advapi32.dll", "CreateWellKnownSid");
    ASSERT_NE(nullptr, create);
    struct Case {
        WELL_KNOWN_SID_TYPE type;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {WinWorldSid, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {WinLocalSystemSid, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
        {WinLocalServiceSid, {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0}},
        {WinBuiltinAdministratorsSid, {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        BYTE sid[SECURITY_MAX_SID_SIZE] = {};
        DWORD size = sizeof(sid);
        ASSERT_TRUE(create(c.type, nullptr, sid, &size));
        EXPECT_EQ(c.bytes.size(), size);
        EXPECT_EQ(c.bytes, std::vector<BYTE>(sid, sid + size));

        // A buffer that is too small: the needed size comes back.
        DWORD tooSmall = 4;
        SetLastError(0);
        EXPECT_FALSE(create(c.type, nullptr, sid, &tooSmall));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        EXPECT_EQ(c.bytes.size(), tooSmall);
    }
}

TEST(SystemModuleTest, TokenMembership) {
    CreateWellKnownSidFn create = Resolve<CreateWellKnownSidFn>("advapi32.dll", "CreateWellKnownSid");
    CheckTokenMembershipFn check = Resolve<CheckTokenMembershipFn>("advapi32.dll", "CheckTokenMembership");
    ASSERT_NE(nullptr, create);
    ASSERT_NE(nullptr, check);

    auto isMember = [&](WELL_KNOWN_SID_TYPE type) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(sid);
        EXPECT_TRUE(create(type, nullptr, sid, &size));
        BOOL member = 2;
        EXPECT_TRUE(check(nullptr, sid, &member));
        EXPECT_TRUE(member == TRUE || member == FALSE);
        return member == TRUE;
    };
    EXPECT_TRUE(isMember(WinWorldSid));
    const bool localSystem = isMember(WinLocalSystemSid);
#ifndef _WIN32
    DWORD session = 1;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(geteuid() == 0 && session == 0, localSystem);
    EXPECT_EQ(geteuid() == 0, isMember(WinBuiltinAdministratorsSid));
#else
    (void)localSystem;
#endif
}

#ifndef _WIN32
// Sets or clears one environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_hadValue = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (m_hadValue)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_hadValue = false;
};

bool HasControllingTerminal() {
    const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
#endif

TEST(ServiceSessionTest, InitSystemServiceIsSessionZero) {
#ifdef _WIN32
    GTEST_SKIP() << "how Linux tells a service from an interactive process";
#else
    DWORD session = 0xFFFFFFFF;
    {
        ScopedEnvironment service("INVOCATION_ID", "0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        EXPECT_EQ(0u, session);
    }
    {
        ScopedEnvironment interactive("INVOCATION_ID", nullptr);
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        if (getppid() == 1 && !HasControllingTerminal()) {
            EXPECT_EQ(0u, session) << "a daemon child of init counts as a service";
        } else {
            const pid_t sid = getsid(0);
            EXPECT_EQ(sid == 0 ? 1u : static_cast<DWORD>(sid), session);
            EXPECT_NE(0u, session);
        }
    }
    SetLastError(0);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
#endif
}

} // namespace
