// KxCommon::Library::Base: owns one module loaded at run time. Every operation's optional error
// out-parameter receives 0 on success or the Windows error code of the failure. No lock of its own.
#pragma once

#include <cstdint>

#include "KxPlatform.h"

namespace KxCommon {
namespace Library {

class Base {
public:
    Base();
    // Unloads a still-loaded module.
    virtual ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // Loads the module at path. Fails with 160 for a null path, 5010 when a module is loaded.
    // With retry, a failing library initialisation (1114) is retried up to 10 times, 10 ms apart.
    bool Load(const char* path, bool retry, uint32_t* pError = nullptr);
    // Fails with 6 when nothing is loaded; a failing free keeps the module.
    bool Unload(uint32_t* pError = nullptr);
    bool IsLoaded() const { return m_hModule != nullptr; }
    // Resolves the entry name into *pProc. Fails with 160 for null arguments, 6 when nothing is
    // loaded, the look-up's error when the module does not export name.
    bool GetProc(FARPROC* pProc, const char* name, uint32_t* pError = nullptr);
    // The same with the name converted to ANSI text first.
    bool GetProc(FARPROC* pProc, const WCHAR* name, uint32_t* pError = nullptr);

private:
    HMODULE m_hModule;
};

} // namespace Library
} // namespace KxCommon
