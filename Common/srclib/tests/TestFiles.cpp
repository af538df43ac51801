/*
 * Copies files, reporting failure as false instead of throwing, and narrows UTF-16 text unit by
 * unit, with null giving an empty string.
 */
#include "TestFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "KxPlatform.h"

namespace fs = std::filesystem;

bool CopyFileTo(const std::string& from, const std::string& to) {
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}
