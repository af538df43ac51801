// Whole-file reads and writes and the test executable's folder, for every suite.
#pragma once

#include <cstdio>
#include <string>

#include "KxPlatform.h"

namespace KxTest {

// The bytes of a file as they stand; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// Writes content as it stands (no line-end translation), replacing the file; false on failure.
inline bool WriteFile(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    return fclose(f) == 0 && ok;
}

// Text with every "\r\n" turned into "\n" (a lone '\r' stays).
inline std::string WithoutCarriageReturns(std::string text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[out++] = text[i];
    text.resize(out);
    return text;
}

// The folder of the running test executable, with a trailing separator.
inline std::string ExecutableFolder() {
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string folder(path, length < sizeof(path) ? length : 0);
    const size_t cut = folder.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

} // namespace KxTest
