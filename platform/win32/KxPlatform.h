// The platform layer's single entry point for the code above it. On Windows the real API serves;
// the headers of this folder add only the few portable helpers that both sides share.
#pragma once

#include "KxTypes.h"
#include "KxKernel.h"
#include "KxText.h"
#include "KxLibrary.h"
#include "KxProfile.h"
#include "KxSocket.h"
#include "KxWakeup.h"
#include "KxVersion.h"
