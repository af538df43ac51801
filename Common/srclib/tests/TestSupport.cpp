// The one global debug log that every binary linking kxcommon defines.
#include "DebugLog.h"

KxCommon::DebugLog KxCommon::g_debugLog;
