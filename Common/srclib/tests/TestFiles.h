// File helpers of the common library's tests; their scratch folders are the shared ones.
#pragma once

#include <string>

#include "KxTestFiles.h"
#include "ScratchFolder.h"

using KxTest::ExecutableFolder;
// Copies a file; false on failure.
bool CopyFileTo(const std::string& from, const std::string& to);
// Narrows ASCII UTF-16 text ('?' for anything else).
std::string Narrow(const char16_t* text);
