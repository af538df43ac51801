/*
 * Starts the trace library once per process against a scratch folder holding a copy of that
 * library and a generated ini file, then hands the log text back in increments. Open has to
 * succeed before Take, because Take reads the folder that Open fills in. The folder and the count
 * of characters already handed out are shared by the whole process, so one caller's Take moves the
 * start for the next.
 */
#include "YmsgLogCapture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DebugLog.h"
#include "KxComn_StorageKey.h"
#include "KxPlatform.h"
#include "KxTestFiles.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Made once and removed at exit, after the log that writes into it is shut.
KxTest::ScratchFolder* g_scratch = nullptr;
fs::path g_folder;
size_t g_consumed = 0;

void Close() {
    KxCommon::Log::Uninitialize();
    delete g_scratch;
    g_scratch = nullptr;
}

std::string ReadAll() {
    std::string all;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(g_folder, error)) {
        if (entry.path().extension() != ".log")
            continue;
        all += KxTest::ReadFile(entry.path().string());
    }
    return all;
}

bool OpenOnce() {
    g_scratch = new KxTest::ScratchFolder("ymsg-log");
    if (!g_scratch->Ok())
        return false;
    g_folder = g_scratch->Path();
    std::error_code error;
    const fs::path library(KX_TEST_TRACE_LIBRARY);
    if (!fs::copy_file(library, g_folder / library.filename(), error))
        return false;
    {
        std::ofstream ini(g_folder / "KxProxy.ini", std::ios::binary);
        for (const char* section : {"InteractiveSession", "ServiceSession"}) {
            ini << "[" << section << "]\r\nEnable=1\r\nLevel=273\r\nRobust=1\r\nLogPrefix=t\r\nLogFile=ymsg\r\n"
                << "LogFolder=" << g_folder.string() << "\r\n";
        }
    }
    // Static like the key below, so the text behind folder.c_str() stays valid for as long as the
    // key exists.
    static const std::string folder = g_folder.string();
    static const KxCommon::Storage::Key key(KxCommon::Storage::Key::kIniFile, folder.c_str(), "KxProxy.ini");
    if (!KxCommon::Log::Initialize("ymsgtest", key))
        return false;
    // Registered after the two statics are built, so at exit Close runs before they are destroyed.
    atexit(Close);
    return true;
}

} // namespace

bool YmsgLogCapture::Open() {
    static const bool open = OpenOnce();
    return open;
}

std::string YmsgLogCapture::Take() {
    const std::string all = ReadAll();
    // If the total is shorter than the old count, the old offset is useless and everything counts
    // as new: 500 consumed and 120 now read gives all 120.
    const std::string fresh = g_consumed <= all.size() ? all.substr(g_consumed) : all;
    g_consumed = all.size();
    return fresh;
}
