// The Windows module's entry routine: process and thread notifications need nothing from it.
#include "KxPlatform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
