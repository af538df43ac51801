#include "HostModule.h"

#include "KxPlatform.h"

namespace {

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn, std::string& error) {
    FARPROC proc = GetProcAddress(module, name);
    if (proc == nullptr) {
        error = std::string("the module lacks the export ") + name;
        return false;
    }
    // Through void*: a direct cast between unrelated function types draws a warning.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    return true;
}

} // namespace

HostModule::~HostModule() { Unload(); }

std::string HostModule::DefaultPath() {
    char exe[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, exe, static_cast<DWORD>(sizeof exe));
    std::string folder;
    if (n > 0 && n < sizeof exe) {
        std::string path(exe, n);
        size_t cut = path.find_last_of("/\\");
        if (cut != std::string::npos)
            folder = path.substr(0, cut + 1);
    }
    return folder + "KxphYmsg" KX_DLL_SUFFIX;
}

bool HostModule::Load(const std::string& path, std::string& error) {
    Unload();
    m_hModule = LoadLibraryA(path.c_str());
    if (m_hModule == nullptr) {
        error = "cannot load module " + path + " (error " + std::to_string(static_cast<unsigned long>(GetLastError())) +
                ")";
        return false;
    }
    if (!Resolve(m_hModule, "KxphInit", Init, error) || !Resolve(m_hModule, "KxphMain", Main, error) ||
        !Resolve(m_hModule, "KxphExit", Exit, error) ||
        !Resolve(m_hModule, "KxphDisconnectAllSessions", DisconnectAllSessions, error)) {
        error += " (" + path + ")";
        Unload();
        return false;
    }
    return true;
}

void HostModule::Unload() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
    m_hModule = nullptr;
    Init = nullptr;
    Main = nullptr;
    Exit = nullptr;
    DisconnectAllSessions = nullptr;
}
