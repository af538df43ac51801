// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the object goes.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "KxPlatform.h"

namespace KxTest {

class ScratchFolder {
public:
    // prefix names the suite in the folder's name, for whoever finds one left behind.
    explicit ScratchFolder(const std::string& prefix = "kx-test") {
        static std::atomic<int> counter{0};
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        // A folder left by an earlier process of the same id is skipped, never reused; a base that
        // cannot be written leaves Ok() false rather than looping on.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::filesystem::path candidate =
                base / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                m_path = candidate;
                m_text = candidate.string();
                return;
            }
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (Ok())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // False when no folder could be made.
    bool Ok() const { return !m_path.empty(); }
    const std::filesystem::path& Path() const { return m_path; }
    // The folder as narrow text, without a trailing separator; lives as long as the folder.
    const std::string& PathText() const { return m_text; }
    // The folder as UTF-16 text.
    std::u16string Text() const { return m_path.u16string(); }
    // PathText() + separator + name.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    // Writes content to the named file of the folder as it stands (no line-end translation);
    // returns the file's path.
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
        out << content;
        return File(name);
    }

    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The whole content of a file ("" when it cannot be read).
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
    std::string m_text;
};

} // namespace KxTest
