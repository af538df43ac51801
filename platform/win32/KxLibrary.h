// Run-time library loading: the real API.
#pragma once

#include "KxTypes.h"

#define KX_DLL_SUFFIX ".dll"
