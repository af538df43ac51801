// A library whose initialisation fails as often as the environment variable
// KX_INIT_FAILURES_LEFT says (counting it down), then succeeds: the loader's error 1114.
#include <cstdio>
#include <cstdlib>

#include "KxPlatform.h"

namespace {

const char kVariable[] = "KX_INIT_FAILURES_LEFT";

int FailuresLeft() {
#if defined(_WIN32)
    char text[32] = {};
    return GetEnvironmentVariableA(kVariable, text, sizeof text) ? std::atoi(text) : 0;
#else
    const char* text = std::getenv(kVariable);
    return text ? std::atoi(text) : 0;
#endif
}

void SetFailuresLeft(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", n);
#if defined(_WIN32)
    SetEnvironmentVariableA(kVariable, text);
#else
    setenv(kVariable, text, 1);
#endif
}

} // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
#else
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
#endif
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    const int left = FailuresLeft();
    if (left <= 0)
        return TRUE;
    SetFailuresLeft(left - 1);
    return FALSE;
}
