// KxCommon::Storage::IniFile: settings in an ini file, through the system's profile-file calls.
// Used by one thread at a time; holds no lock.
#pragma once

#include <string>

#include "KxComn_StorageBase.h"

namespace KxCommon {
namespace Storage {

class IniFile : public Base {
public:
    IniFile();
    ~IniFile() override;

    // Path = key folder, a separator when the folder lacks one, key file. The file need not exist.
    bool Open(const Key& key, const char* section) override;
    // Same path rule; the section stays empty.
    bool Create(const Key& key, const char* section) override;
    bool Close(bool flush) override;
    // Throws code 160 without a path, the system's last error when the flush fails.
    bool Flush() override;
    // Reads, writes: throw code 160 unless path, section and name are all non-empty.
    std::string ReadString(const char* name, const char* defaultValue) override;
    int32_t ReadInt(const char* name, int32_t defaultValue) override;
    bool WriteString(const char* name, const char* value) override;
    bool WriteInt(const char* name, uint32_t value) override;

    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetSection() const { return m_strSection; }

private:
    void CheckArguments(const char* name) const;
    static std::string MakePath(const Key& key);

    std::string m_strPath;
    std::string m_strSection;
};

} // namespace Storage
} // namespace KxCommon
