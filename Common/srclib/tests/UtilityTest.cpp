#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "KxPlatform.h"
#include "KxTestFiles.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "Utility.h"

namespace Utility = KxCommon::Utility;

TEST(Utility, CheckOsVersionClassifiesTheReportedVersion) {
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

TEST(Utility, ProbesWorkOnThisSystem) {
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

TEST(Utility, ApplicationPathIsTheExecutablesFolder) {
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

#if !defined(_WIN32)
// The executable's path as GetModuleFileName cuts it at 260 characters names another folder (an
// existing one here, so the short-path step would pass it on): no path rather than that one. And a
// path that fits but whose folder outgrows the split's 256 characters gives no path either.
TEST(Utility, ApplicationPathIsEmptyWhenThePathIsCutOrItsFolderTooLong) {
    namespace fs = std::filesystem;
    KxTest::ScratchFolder base("kx-apppath");
    const std::string probe = ExecutableFolder() + "kx_apppath_probe";
    auto run = [&](const fs::path& copy) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(probe, copy, fs::copy_options::overwrite_existing);
        std::string out;
        if (FILE* p = popen(copy.string().c_str(), "r")) {
            char buffer[1024];
            while (fgets(buffer, sizeof buffer, p))
                out += buffer;
            pclose(p);
        }
        return out;
    };
    const fs::path outer = base.Path() / std::string(120, 'a');
    const std::string outerText = outer.string() + "/";
    ASSERT_LT(outerText.size(), 200u) << "the temporary folder's path is too long for the case";
    EXPECT_EQ(run(outer / "probe"), "[" + outerText + "]\n") << "a path that fits";

    // Cut: the first 259 characters end inside the inner folder's name; a file of that name exists.
    const fs::path inner = outer / std::string(200, 'b');
    const std::string full = (inner / "probe").string();
    ASSERT_GT(full.size(), 260u);
    ASSERT_TRUE(KxTest::WriteFile(full.substr(0, 259), "a decoy where the cut path ends\n"));
    EXPECT_EQ(run(inner / "probe"), "[]\n");

    // Split: 259 characters in all, the folder (with its separator) 258 of them.
    const fs::path split = outer / std::string(257 - outerText.size(), 'c') / "p";
    ASSERT_EQ(split.string().size(), 259u);
    EXPECT_EQ(run(split), "[]\n");
}
#endif

TEST(Utility, OsKindTable) {
    using V = Utility::OsVersion;
    const V me{1, 4, 90, 0, false}, win98{1, 4, 10, 0, false}, nt4{2, 4, 0, 1, false}, w2k{2, 5, 0, 1, false},
        xp{2, 5, 1, 1, false}, xp64{2, 5, 2, 1, true}, s2003{2, 5, 2, 3, false}, dc2003{2, 5, 2, 2, false},
        vista32{2, 6, 0, 1, false}, win7x64{2, 6, 1, 1, true}, win10{2, 10, 0, 1, true};
    struct Case {
        uint32_t kind;
        std::vector<V> yes;
        std::vector<V> no;
    } cases[] = {
        {0, {me}, {win98, nt4, xp}},
        {1, {me, win98}, {nt4, w2k, win10}},
        {2, {w2k}, {nt4, xp, me}},
        {3, {s2003}, {xp64, dc2003, xp}},
        {4, {xp}, {xp64, w2k, s2003}},
        {5, {xp64}, {xp, s2003}},
        {6, {xp, xp64}, {s2003, dc2003, w2k, vista32}},
        {7, {vista32}, {win7x64, win10, xp}},
        {8, {win7x64}, {vista32, win10, xp64}},
        {9, {vista32, win7x64}, {win10, xp, me}},
        {10, {nt4, w2k, xp, win10}, {me, win98}},
        {11, {w2k, xp, s2003, vista32, win10}, {nt4, me}},
        {12, {xp, xp64, s2003, vista32, win10}, {w2k, nt4, me}},
        {13, {vista32, win7x64, win10}, {xp64, s2003, me}},
        {14, {}, {me, nt4, xp, win10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const V& v : c.yes)
            EXPECT_TRUE(Utility::MatchesOsKind(c.kind, v)) << v.platformId << " " << v.major << "." << v.minor;
        for (const V& v : c.no)
            EXPECT_FALSE(Utility::MatchesOsKind(c.kind, v)) << v.platformId << " " << v.major << "." << v.minor;
    }
}

namespace {

// Makes the platform report a version for the life of the object.
class ReportedVersion {
public:
    ReportedVersion(DWORD platform, DWORD major, DWORD minor, BYTE productType, bool fails = false) {
        OSVERSIONINFOEXA v{};
        v.dwOSVersionInfoSize = fails ? 0 : sizeof(v);
        v.dwPlatformId = platform;
        v.dwMajorVersion = major;
        v.dwMinorVersion = minor;
        v.wProductType = productType;
        KxOs::SetReportedVersion(&v);
    }
    ~ReportedVersion() { KxOs::SetReportedVersion(nullptr); }
};

} // namespace

TEST(Utility, ProbesFollowTheReportedVersion) {
    const std::string applicationPath = Utility::GetApplicationPath();
    uint32_t session = 0;
    ASSERT_TRUE(Utility::GetCurrentSessionId(session));
    bool localSystem = false;
    ASSERT_TRUE(Utility::IsTokenMember(localSystem, 22));
    struct Case {
        const char* name;
        DWORD platform, major, minor;
        bool queryFails;
        uint32_t probeError; // what every probe reports; 0 when they work
        bool is9x;
        bool serviceBySession; // NT 6 and later: session 0; before: the local-system account
    } cases[] = {
        {"Windows 98", 1, 4, 10, false, 50, true, false}, {"NT 4.0", 2, 4, 0, false, 50, false, false},
        {"XP", 2, 5, 1, false, 0, false, false},          {"Windows 7", 2, 6, 1, false, 0, false, true},
        {"Windows 10", 2, 10, 0, false, 0, false, true},  {"failed query", 2, 6, 1, true, 87, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportedVersion reported(c.platform, c.major, c.minor, 1, c.queryFails);
        EXPECT_EQ(Utility::GetOsVersionError(), c.queryFails ? 87u : 0u);
        EXPECT_EQ(Utility::CheckOsVersion(Utility::kOs9x), c.is9x);
        EXPECT_EQ(Utility::CheckOsVersion(Utility::kOsNt), !c.is9x && !c.queryFails);
        // Both the ANSI (9x) and the wide path find the same folder.
        EXPECT_EQ(Utility::GetApplicationPath(), applicationPath);
        uint32_t error = 99, id = 0;
        EXPECT_EQ(Utility::GetCurrentSessionId(id, &error), c.probeError == 0);
        EXPECT_EQ(error, c.probeError);
        bool member = false, service = true;
        error = 99;
        EXPECT_EQ(Utility::IsTokenMember(member, 22, &error), c.probeError == 0);
        EXPECT_EQ(error, c.probeError);
        error = 99;
        EXPECT_EQ(Utility::IsServiceProcess(service, &error), c.probeError == 0);
        EXPECT_EQ(error, c.probeError);
        if (c.probeError == 0) {
            EXPECT_EQ(service, c.serviceBySession ? session == 0 : localSystem);
        } else {
            EXPECT_FALSE(service);
        }
    }
    EXPECT_EQ(Utility::GetOsVersionError(), 0u) << "the system's answer is back";
}
