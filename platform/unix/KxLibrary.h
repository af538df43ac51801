// Run-time loading of shared libraries with the Windows calls. "kernel32.dll" and "advapi32.dll"
// name built-in pseudo modules whose GetProcAddress serves this layer's own functions, so that the
// run-time probes of the code above work unchanged.
#pragma once

#include "KxTypes.h"

#define KX_DLL_SUFFIX ".so"

// dlopen(RTLD_NOW | RTLD_LOCAL). A name without an extension gets KX_DLL_SUFFIX, as Windows adds
// ".dll"; a name without a folder is looked for beside the executable first, then on the
// loader's search path. A missing file fails with ERROR_MOD_NOT_FOUND, a file that is no loadable library with
// ERROR_BAD_EXE_FORMAT. Loading a library again returns the same handle with one more reference.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// Drops one reference; the last one unloads. An unknown handle fails with ERROR_INVALID_HANDLE.
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// A missing entry fails with ERROR_PROC_NOT_FOUND. Null module = the executable.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
