// A fresh, empty folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing separator.
    const std::string& Path() const { return m_path; }
    // Path() + separator + name.
    std::string File(const std::string& name) const;
    // Writes text to the named file of the folder, as it stands (no line-end translation).
    void Write(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// The folder of the running test executable, with a trailing separator.
std::string ExecutableFolder();
// Copies a file; false on failure.
bool CopyFileTo(const std::string& from, const std::string& to);
// Narrows ASCII UTF-16 text ('?' for anything else).
std::string Narrow(const char16_t* text);
