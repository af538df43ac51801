#include "TinyFilesystem.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace KxTest {

TinyFilesystem::~TinyFilesystem() { Unmount(); }

bool TinyFilesystem::Mount(const std::string& folder, unsigned sizeKiB, std::string& reason) {
    std::error_code ec;
    if (!std::filesystem::create_directory(folder, ec)) {
        reason = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    if (!MountAt(folder, sizeKiB, reason)) {
        std::filesystem::remove(folder, ec);
        return false;
    }
    m_strFolder = folder;
    m_bMounted = true;
    return true;
}

void TinyFilesystem::Unmount() {
    if (!m_bMounted)
        return;
    UnmountAt(m_strFolder);
    std::error_code ignored;
    std::filesystem::remove(m_strFolder, ignored);
    m_bMounted = false;
}

size_t TinyFilesystem::Fill() {
    const std::string path = (std::filesystem::path(m_strFolder) / "filler").string();
    FILE* file = fopen(path.c_str(), "ab");
    if (file == nullptr)
        return 0;
    // Unbuffered, a byte at a time at the end: every byte that fits is taken, the last page too.
    setvbuf(file, nullptr, _IONBF, 0);
    static const char kChunk[4096] = {0};
    size_t taken = 0;
    for (size_t step = sizeof kChunk; step > 0;) {
        size_t n = fwrite(kChunk, 1, step, file);
        taken += n;
        if (n < step) {
            clearerr(file);
            step /= 2;
        }
    }
    fclose(file);
    return taken;
}

void TinyFilesystem::Free() {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(m_strFolder) / "filler", ignored);
}

} // namespace KxTest
