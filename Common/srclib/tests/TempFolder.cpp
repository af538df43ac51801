/*
 * Provides scratch folders that live as long as their object, together with helpers to find the
 * executable's folder, copy a file and narrow UTF-16 text.
 */
#include "TempFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "KxPlatform.h"

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    // Shared by all objects of the process; with the process id it gives each folder its own name.
    static std::atomic<int> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("kxcommon-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(counter++));
        std::error_code error;
        // False for a folder that already exists, so leftovers of an earlier run are skipped and
        // never reused.
        if (fs::create_directory(candidate, error)) {
            m_path = candidate.string();
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    // The error-code form reports failure without throwing, as a destructor must not throw.
    std::error_code error;
    fs::remove_all(m_path, error);
}

std::string TempFolder::File(const std::string& name) const { return (fs::path(m_path) / name).string(); }

void TempFolder::Write(const std::string& name, const std::string& text) const
{
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ExecutableFolder()
{
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string folder(path, length);
    const size_t cut = folder.find_last_of("/\\");
    // Keeps the separator: /opt/t/run gives /opt/t/.
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

bool CopyFileTo(const std::string& from, const std::string& to)
{
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::string Narrow(const char16_t* text)
{
    std::string out;
    // Works per 16-bit unit, so a surrogate pair becomes two question marks; null gives empty
    // text.
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}
