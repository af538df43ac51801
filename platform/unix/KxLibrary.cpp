#include "KxLibrary.h"
#include "KxKernel.h"
#include "KxText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// A module handle points at one of these. Built-in pseudo modules (the executable, kernel32,
// advapi32) are static and never freed; loaded libraries are counted like Windows counts them.
struct HINSTANCE__ {
    enum Kind { Executable, Kernel32, Advapi32, Loaded } kind;
    void* library;    // dlopen handle of a loaded library
    std::string path; // what GetModuleFileName reports
    unsigned references;
};

namespace {

struct BuiltinEntry {
    const char* name;
    FARPROC address;
};

template <typename Function>
FARPROC AsFarProc(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// The functions that the code above looks up at run time, in the modules that hold them on Windows.
const BuiltinEntry kKernel32Entries[] = {
    {"ProcessIdToSessionId", AsFarProc(&ProcessIdToSessionId)},
    {"GetNativeSystemInfo", AsFarProc(&GetNativeSystemInfo)},
    {"GetSystemInfo", AsFarProc(&GetSystemInfo)},
    {"GetCurrentProcessId", AsFarProc(&GetCurrentProcessId)},
    {"GetCurrentThreadId", AsFarProc(&GetCurrentThreadId)},
    {"GetTickCount", AsFarProc(&GetTickCount)},
    {"GetVersionExA", AsFarProc(&GetVersionExA)},
    {"GetVersionExW", AsFarProc(&GetVersionExW)},
    {"LocalAlloc", AsFarProc(&LocalAlloc)},
    {"LocalFree", AsFarProc(&LocalFree)},
};

const BuiltinEntry kAdvapi32Entries[] = {
    {"CreateWellKnownSid", AsFarProc(&CreateWellKnownSid)},
    {"CheckTokenMembership", AsFarProc(&CheckTokenMembership)},
};

HINSTANCE__ g_executable = {HINSTANCE__::Executable, nullptr, std::string(), 0};
HINSTANCE__ g_kernel32 = {HINSTANCE__::Kernel32, nullptr, "kernel32.dll", 0};
HINSTANCE__ g_advapi32 = {HINSTANCE__::Advapi32, nullptr, "advapi32.dll", 0};

// Loaded libraries; guards the reference counts as well.
std::mutex g_modulesLock;
// On the heap, so that it outlives static destructors that still free a library (a module's
// debug log unloading its trace library at unload); freed with the last library, so nothing is
// left behind either.
std::set<HINSTANCE__*>* g_modules = nullptr;
std::set<HINSTANCE__*>& LoadedModules() {
    if (!g_modules)
        g_modules = new std::set<HINSTANCE__*>();
    return *g_modules;
}

// "kernel32", "KERNEL32.DLL", ...: Windows finds the system module by its bare name.
HINSTANCE__* FindBuiltin(const char* name) {
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return nullptr;
    static HINSTANCE__* const kBuiltins[] = {&g_kernel32, &g_advapi32};
    for (HINSTANCE__* module : kBuiltins) {
        const std::string& full = module->path;                   // "kernel32.dll"
        const std::string bare = full.substr(0, full.size() - 4); // "kernel32"
        if (strcasecmp(name, full.c_str()) == 0 || strcasecmp(name, bare.c_str()) == 0)
            return module;
    }
    return nullptr;
}

bool IsKnownModule(HINSTANCE__* module) {
    if (module == &g_executable || module == &g_kernel32 || module == &g_advapi32)
        return true;
    std::lock_guard<std::mutex> lock(g_modulesLock);
    return LoadedModules().count(module) != 0;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string LibraryPath(void* library, const std::string& requested) {
    struct link_map* map = nullptr;
    std::string path = requested;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        path = map->l_name;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        path = resolved;
    return path;
}

// What GetModuleFileName reports, or false for an unknown handle.
bool ModulePath(HMODULE module, std::string& path) {
    if (!module || module == &g_executable) {
        path = ExecutablePath();
        return !path.empty();
    }
    if (!IsKnownModule(module))
        return false;
    path = module->path;
    return true;
}

std::string PathText(const std::string& path, char) { return path; }
std::u16string PathText(const std::string& path, WCHAR) { return KxOs::Utf8ToUtf16(path); }

// GetModuleFileName of either width: a path that does not fit is cut to nSize - 1 units and
// terminated, and the call returns nSize with ERROR_INSUFFICIENT_BUFFER.
template <class Unit>
DWORD CopyModuleFileName(HMODULE hModule, Unit* lpFilename, DWORD nSize) {
    std::string path;
    if (!ModulePath(hModule, path)) {
        SetLastError(hModule ? ERROR_MOD_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (nSize == 0 || !lpFilename) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::basic_string<Unit> text = PathText(path, Unit());
    if (text.size() >= nSize) {
        std::memcpy(lpFilename, text.data(), (nSize - 1) * sizeof(Unit));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, text.c_str(), (text.size() + 1) * sizeof(Unit));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

} // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (HINSTANCE__* builtin = FindBuiltin(lpLibFileName)) {
        SetLastError(ERROR_SUCCESS);
        return builtin;
    }
    std::string name = lpLibFileName;
    const char* fileName = PathFindFileNameA(name.c_str());
    if (!std::strchr(fileName, '.'))
        name += KX_DLL_SUFFIX;
    else if (name.back() == '.')
        name.pop_back(); // a trailing dot says "no extension" on Windows

    bool hasFolder = name.find('/') != std::string::npos;
    if (!hasFolder) {
        // Windows looks in the executable's folder before the system's search path.
        const std::string executable = ExecutablePath();
        const std::string besideExecutable = executable.substr(0, executable.rfind('/') + 1) + name;
        struct stat info;
        if (!executable.empty() && stat(besideExecutable.c_str(), &info) == 0) {
            name = besideExecutable;
            hasFolder = true;
        }
    }
    if (hasFolder) {
        struct stat info;
        if (stat(name.c_str(), &info) != 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    // Serialises loads as the Windows loader lock does: the entry routine runs once, on the load
    // that maps the library (a library already mapped is only counted once more).
    static std::recursive_mutex loaderLock;
    std::lock_guard<std::recursive_mutex> loader(loaderLock);
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const bool mapped = library == nullptr;
    if (mapped)
        library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // A bare name is searched for by the loader; only its message tells "absent" from "broken".
        const char* message = dlerror();
        const bool missing = !hasFolder && message && std::strstr(message, "No such file");
        SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // A library may export the Windows entry routine; FALSE on attach fails the load with 1114.
    if (mapped) {
        typedef BOOL(WINAPI * EntryRoutine)(HINSTANCE, DWORD, LPVOID);
        void* symbol = dlsym(library, "DllMain");
        EntryRoutine entry = nullptr;
        std::memcpy(&entry, &symbol, sizeof entry);
        if (entry != nullptr && !entry(nullptr, DLL_PROCESS_ATTACH, nullptr)) {
            dlclose(library);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(g_modulesLock);
    for (HINSTANCE__* module : LoadedModules())
        if (module->library == library) {
            // dlopen counted this load too; FreeLibrary releases one reference each time.
            ++module->references;
            SetLastError(ERROR_SUCCESS);
            return module;
        }
    HINSTANCE__* module = new HINSTANCE__{HINSTANCE__::Loaded, library, LibraryPath(library, name), 1};
    LoadedModules().insert(module);
    SetLastError(ERROR_SUCCESS);
    return module;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == &g_kernel32 || hLibModule == &g_advapi32 || hLibModule == &g_executable)
        return TRUE;
    void* library = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_modulesLock);
        std::set<HINSTANCE__*>& modules = LoadedModules();
        if (!hLibModule || modules.count(hLibModule) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        library = hLibModule->library;
        if (--hLibModule->references == 0) {
            modules.erase(hLibModule);
            delete hLibModule;
            if (modules.empty()) {
                delete g_modules;
                g_modules = nullptr;
            }
        }
    }
    if (dlclose(library) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!lpProcName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An ordinal is passed as a small integer in place of the name; there are no ordinals here.
    if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (hModule == &g_kernel32 || hModule == &g_advapi32) {
        const BuiltinEntry* begin = hModule == &g_kernel32 ? kKernel32Entries : kAdvapi32Entries;
        const size_t count = hModule == &g_kernel32 ? _countof(kKernel32Entries) : _countof(kAdvapi32Entries);
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(begin[i].name, lpProcName) == 0)
                return begin[i].address;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* library = nullptr;
    if (!hModule || hModule == &g_executable) {
        library = dlopen(nullptr, RTLD_NOW);
    } else {
        std::lock_guard<std::mutex> lock(g_modulesLock);
        if (LoadedModules().count(hModule) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        library = hModule->library;
    }
    dlerror();
    void* address = dlsym(library, lpProcName);
    if (!hModule || hModule == &g_executable)
        dlclose(library);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName)
        return &g_executable;
    if (HINSTANCE__* builtin = FindBuiltin(lpModuleName))
        return builtin;
    // Windows matches a module by its file name, with or without the extension.
    std::string wanted = lpModuleName;
    if (!std::strchr(PathFindFileNameA(wanted.c_str()), '.'))
        wanted += KX_DLL_SUFFIX;
    const bool byPath = wanted.find('/') != std::string::npos;
    std::lock_guard<std::mutex> lock(g_modulesLock);
    for (HINSTANCE__* module : LoadedModules()) {
        const char* candidate = byPath ? module->path.c_str() : PathFindFileNameA(module->path.c_str());
        if (strcasecmp(candidate, wanted.c_str()) == 0)
            return module;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return CopyModuleFileName(hModule, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return CopyModuleFileName(hModule, lpFilename, nSize);
}
