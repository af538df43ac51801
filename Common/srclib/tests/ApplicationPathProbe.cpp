// Prints GetApplicationPath() between brackets: the application-path tests run a copy of this
// program from folders of their own.
#include <cstdio>

#include "DebugLog.h"
#include "Utility.h"

KxCommon::DebugLog KxCommon::g_debugLog;

int main() {
    std::printf("[%s]\n", KxCommon::Utility::GetApplicationPath().c_str());
    return 0;
}
