// The debug log with our real trace library, set up the way the module's start-up does it:
// "KxProxy.ini" in the executable's folder, the section chosen by the service probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "DebugLog.h"
#include "KxComn_StorageKey.h"
#include "TestFiles.h"
#include "Utility.h"

namespace fs = std::filesystem;

// Runs the log macro against the real library beside the executable and then searches the file it
// leaves for one exact line. The checks up to the service probe are fatal, since nothing after
// them means anything without that library or in a service session.
TEST(DebugLogEndToEnd, WritesTheLineIntoTheTraceLibrarysLogFile) {
    const std::string appPath = KxCommon::Utility::GetApplicationPath();
    ASSERT_FALSE(appPath.empty());
    ASSERT_TRUE(fs::exists(appPath + "KxDbg32" KX_DLL_SUFFIX)) << appPath;
    bool service = true;
    ASSERT_TRUE(KxCommon::Utility::IsServiceProcess(service));
    ASSERT_FALSE(service) << "the tests run in an interactive session";

    KxTest::ScratchFolder logs;
    const std::string iniPath = appPath + "KxProxy.ini";
    {
        // The inner scope closes the stream, so the whole text is on disk before Initialize reads
        // it.
        std::ofstream ini(iniPath, std::ios::binary | std::ios::trunc);
        // Only the interactive section is enabled, so reading the wrong one leaves no log.
        // Level=16 is expected to let Info through and hold Error back.
        ini << "[ServiceSession]\r\nEnable=0\r\n[InteractiveSession]\r\nEnable=1\r\nLevel=16\r\nLogFolder="
            << logs.PathText() << "\r\nLogPrefix=e2e\r\nLogFile=line\r\nLogExtension=log\r\n";
    }
    KxCommon::Storage::Key key(KxCommon::Storage::Key::kIniFile, appPath.c_str(), "KxProxy.ini");
    const bool initialized = KxCommon::Log::Initialize("KxphYmsg", key);
    // Holds the line number of the Info call, so that call must stay directly below; a line put
    // between them makes the pattern miss.
    const unsigned long line = __LINE__ + 1;
    const bool written = KXLOG(Info, "Session closed");
    const bool filtered = KXLOG(Error, "not let through");
    const bool uninitialized = KxCommon::Log::Uninitialize();
    // Results are kept in variables and checked only after this removal, because a failing ASSERT
    // returns at once and would leave the ini file behind for later runs.
    fs::remove(iniPath);

    ASSERT_TRUE(initialized);
    EXPECT_TRUE(written);
    EXPECT_FALSE(filtered);
    EXPECT_TRUE(uninitialized);

    std::string content;
    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(logs.PathText())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        content = KxTest::ReadFile(entry.path().string());
    }
    ASSERT_EQ(files, 1);
    char ids[32];
    // Both ids are lowercase hex padded to at least four digits: 10 becomes 000a, while a longer
    // id keeps all its digits.
    std::snprintf(ids, sizeof(ids), "%04x:%04x", static_cast<unsigned>(GetCurrentProcessId()),
                  static_cast<unsigned>(GetCurrentThreadId()));
    const std::regex layout(std::string(R"((^|\n)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} )") + ids +
                            R"( @@@ <KxphYmsg> Session closed - EndToEndTest\.cpp\()" + std::to_string(line) +
                            R"(\)\r\n)");
    EXPECT_TRUE(std::regex_search(content, layout)) << content;
    EXPECT_EQ(content.find("not let through"), std::string::npos);
}
