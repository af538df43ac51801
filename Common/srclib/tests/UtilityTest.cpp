#include <gtest/gtest.h>

#include <filesystem>

#include "KxPlatform.h"
#include "TempFolder.h"
#include "Utility.h"

namespace Utility = KxCommon::Utility;

TEST(Utility, CheckOsVersionClassifiesTheReportedVersion)
{
    ASSERT_EQ(Utility::GetOsVersionError(), 0u);
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA(&version));
    ASSERT_EQ(version.dwPlatformId, 2u) << "the tests run on the NT family";
    const DWORD major = version.dwMajorVersion;
    const DWORD minor = version.dwMinorVersion;

    EXPECT_FALSE(Utility::CheckOsVersion(Utility::kOsWinMe));
    EXPECT_FALSE(Utility::CheckOsVersion(Utility::kOs9x));
    EXPECT_TRUE(Utility::CheckOsVersion(Utility::kOsNt));
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt5OrLater), major >= 5);
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt6OrLater), major >= 6);
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt6), major == 6);
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsXPOrLater), (major == 5 && minor >= 1) || major >= 6);
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt6Amd64), major == 6 && Utility::IsNativeAmd64());
    EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt6x86), major == 6 && !Utility::IsNativeAmd64());
    for (uint32_t kind : {14u, 15u, 100u, 0xFFFFFFFFu})
        EXPECT_FALSE(Utility::CheckOsVersion(kind)) << kind;
}

TEST(Utility, ProbesWorkOnThisSystem)
{
    uint32_t error = 99;
    uint32_t session = 0;
    EXPECT_TRUE(Utility::GetCurrentSessionId(session, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_NE(session, 0xFFFFFFFFu);

    bool member = true;
    error = 99;
    EXPECT_TRUE(Utility::IsTokenMember(member, 22, &error));
    EXPECT_EQ(error, 0u);

    // Version 6 or later: only session 0 is a service, whatever the account.
    bool service = true;
    error = 99;
    ASSERT_TRUE(Utility::IsServiceProcess(service, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(service, session == 0);
    EXPECT_TRUE(Utility::IsServiceProcess(service));
}

TEST(Utility, ApplicationPathIsTheExecutablesFolder)
{
    const std::string path = Utility::GetApplicationPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), KxOs::kPathSeparator);
    // The short form of the folder still holds this executable.
    const std::string self = ExecutableFolder();
    char module[4096] = {};
    GetModuleFileNameA(nullptr, module, sizeof(module));
    const std::string name = std::string(module).substr(self.size());
    EXPECT_TRUE(std::filesystem::exists(path + name)) << path << name;
}
