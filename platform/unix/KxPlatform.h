// The platform layer's single entry point for the code above it. The code is written against the
// Windows API; on Linux this folder supplies the part of that API which the module, its common
// library, the trace library and the host use.
#pragma once

#include "KxTypes.h"
#include "KxKernel.h"
#include "KxText.h"
#include "KxLibrary.h"
#include "KxProfile.h"
#include "KxSocket.h"
#include "KxWakeup.h"
#include "KxVersion.h"
