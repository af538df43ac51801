// A debug log under test with its own folder: the ini file and a fixture trace library live there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "DebugLog.h"
#include "KxComn_StorageKey.h"
#include "TestFiles.h"
#include "TraceFixture.h"

class DebugLogTest : public ::testing::Test {
protected:
    DebugLogTest()
        : fixture(folder.PathText()), key(KxCommon::Storage::Key::kIniFile, folder.PathText().c_str(), "KxProxy.ini") {}

    void SetUp() override { ASSERT_TRUE(fixture.IsReady()) << TraceFixture::BuildPath(TraceFixture::kComplete); }

    // The same settings in both sections, so the tests do not depend on how the process runs.
    void WriteSettings(const std::string& lines) {
        folder.Write("KxProxy.ini", "[ServiceSession]\r\n" + lines + "[InteractiveSession]\r\n" + lines);
    }

    bool InitializeWith(const std::string& lines) {
        WriteSettings(lines);
        return log.Initialize("KxphYmsg", key);
    }

    KxTest::ScratchFolder folder;
    TraceFixture fixture;
    KxCommon::Storage::Key key;
    KxCommon::DebugLog log;
};

// The line the log must compose, built independently from the layout's pieces.
std::string ExpectedLine(const SYSTEMTIME& time, const char* levelName, const std::string& message,
                         const char* fileName, unsigned long line, const char* module = "KxphYmsg");
