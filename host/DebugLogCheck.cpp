/*
 * Picks the ini section for the way the host runs and, when that enables the log, tests what
 * logging depends on: the trace library's presence and a log folder that can be created and
 * written. Each failure adds its own warning, so one run can return both. File names are joined
 * straight onto the folder, so it must keep its trailing separator.
 */
#include "DebugLogCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KxPlatform.h"

namespace {

// A leading slash of either kind or a drive colon counts: "C:\logs" and "/var/log" stay as
// written, while "logs" goes under the host's folder.
bool IsAbsolute(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    return path.size() >= 2 && path[1] == ':';
}

} // namespace

std::string DebugLogCheck::ExecutableFolder() {
    char exe[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, exe, static_cast<DWORD>(sizeof exe));
    // A length that fills the buffer means the path was cut short, so it is given up.
    if (n == 0 || n >= sizeof exe)
        return std::string();
    std::string path(exe, n);
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool DebugLogCheck::RunsAsService() {
    DWORD session = 1;
    // Windows runs services in session 0; a failed query counts as interactive.
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

std::vector<std::string> DebugLogCheck::Run(const std::string& folder, bool service) {
    std::vector<std::string> warnings;
    const std::string ini = folder + "KxProxy.ini";
    const char* section = service ? "ServiceSession" : "InteractiveSession";
    if (GetPrivateProfileIntA(section, "Enable", 0, ini.c_str()) == 0)
        return warnings;

    const std::string library = folder + "KxDbg32" KX_DLL_SUFFIX;
    if (!std::filesystem::exists(std::filesystem::u8path(library)))
        warnings.push_back(ini + " [" + section + "] enables the debug log, but the trace library " + library +
                           " is missing: the module will write no log");

    char value[MAX_PATH * 4] = {0};
    GetPrivateProfileStringA(section, "LogFolder", "", value, sizeof value, ini.c_str());
    std::string logFolder = value;
    if (logFolder.empty())
        logFolder = folder;
    else if (!IsAbsolute(logFolder))
        logFolder = folder + logFolder;
    std::error_code code;
    const std::filesystem::path path = std::filesystem::u8path(logFolder);
    std::filesystem::create_directories(path, code);
    std::string reason;
    if (code) {
        reason = code.message();
    } else {
        // Only a file written there proves it: permissions, read-only mounts and quotas all show.
        const std::string probe = (path / (".kxhost-probe-" + std::to_string(GetCurrentProcessId()))).u8string();
        // Cleared so that an older error is not reported; EACCES is used when fopen sets none.
        errno = 0;
        FILE* f = fopen(probe.c_str(), "wb");
        if (f == nullptr) {
            reason = strerror(errno != 0 ? errno : EACCES);
        } else {
            fclose(f);
            remove(probe.c_str());
        }
    }
    if (!reason.empty())
        warnings.push_back("the debug log folder " + logFolder + " (" + ini + " [" + section +
                           "] LogFolder) cannot be written: " + reason + "; the module will write no log");
    return warnings;
}
