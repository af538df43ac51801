// Code-page conversion and path-name text: the real API, plus the portable helpers that both
// builds share (UTF-16 is the native wide text here).
#pragma once

#include "KxTextConversion.h"
#include "KxTypes.h"

#include <shlwapi.h>

#include <string>

namespace KxOs {

const char kPathSeparator = '\\';

} // namespace KxOs
