#include "TinyFilesystem.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace KxTest {

namespace {

// The Linux path of a Windows one, through Wine's own call; empty where there is no Wine.
std::string UnixPath(const std::string& path) {
    typedef char*(CDECL * UnixFileNameFn)(const WCHAR*);
    UnixFileNameFn unixName = reinterpret_cast<UnixFileNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return std::string();
    const std::wstring wide = std::filesystem::absolute(path).wstring();
    char* name = unixName(wide.c_str());
    if (name == nullptr)
        return std::string();
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Runs script with the Linux shell and waits until done (a file it makes) exists. Wine gives no
// exit code for a Linux program, so the script leaves its answer in files.
bool RunShell(const std::string& folder, const std::string& script, const std::string& done) {
    const std::string scriptPath = folder + ".sh";
    std::ofstream(scriptPath, std::ios::binary) << script;
    std::string command = "/bin/sh " + UnixPath(scriptPath);
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (!std::filesystem::exists(done, ec) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::remove(scriptPath, ec);
    return std::filesystem::exists(done, ec);
}

} // namespace

bool TinyFilesystem::MountAt(const std::string& folder, unsigned sizeKiB, std::string& reason) {
    const std::string unixFolder = UnixPath(folder);
    if (unixFolder.empty()) {
        reason = "mounting a file system for the test needs Wine on Linux";
        return false;
    }
    const std::string answer = folder + ".answer";
    const std::string unixAnswer = UnixPath(answer);
    std::error_code ec;
    std::filesystem::remove(answer, ec);
    const std::string script = "if mount -t tmpfs -o size=" + std::to_string(sizeKiB) + "k,mode=0777 tmpfs '" +
                               unixFolder + "' 2>'" + unixAnswer + ".err'; then echo mounted; else echo " +
                               "\"mounting a tmpfs is not allowed here: $(cat '" + unixAnswer + ".err')\"; fi >'" +
                               unixAnswer + ".tmp' && mv '" + unixAnswer + ".tmp' '" + unixAnswer + "'\n";
    if (!RunShell(folder, script, answer)) {
        reason = "the Linux shell did not answer";
        return false;
    }
    std::string text;
    std::getline(std::ifstream(answer), text);
    std::filesystem::remove(answer, ec);
    std::filesystem::remove(answer + ".err", ec);
    if (text != "mounted") {
        reason = text;
        return false;
    }
    return true;
}

void TinyFilesystem::UnmountAt(const std::string& folder) {
    const std::string done = folder + ".unmounted";
    RunShell(folder, "umount -l '" + UnixPath(folder) + "'; : >'" + UnixPath(done) + "'\n", done);
    std::error_code ignored;
    std::filesystem::remove(done, ignored);
}

} // namespace KxTest
