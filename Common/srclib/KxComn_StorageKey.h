// KxCommon::Storage::Key: names where a storage's settings live. It does not own its texts: the
// caller keeps them alive while the key is used.
#pragma once

#include <cstdint>

namespace KxCommon {
namespace Storage {

class Key {
public:
    enum : int32_t { kIniFile = 1 };

    // kind: kIniFile; folder: the folder holding the ini file, with or without a trailing
    // separator; file: the ini file's name (e.g. "KxProxy.ini"). Null texts read as empty.
    Key(int32_t kind, const char* folder, const char* file);
    virtual ~Key();

    int32_t GetKind() const { return m_nKind; }
    const char* GetFolder() const { return m_szFolder; }
    const char* GetFile() const { return m_szFile; }

private:
    int32_t m_nKind;
    const char* m_szFolder;
    const char* m_szFile;
};

} // namespace Storage
} // namespace KxCommon
