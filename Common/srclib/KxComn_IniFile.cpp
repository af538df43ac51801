#include "KxComn_IniFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "KxPlatform.h"
#include "KxComn_ErrorCodes.h"
#include "KxComn_StorageException.h"
#include "KxComn_String.h"

namespace KxCommon {
namespace Storage {

namespace {

// The file's size in bytes, 0 when it cannot be told.
size_t FileSizeOf(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::fclose(file);
    return size > 0 ? static_cast<size_t>(size) : 0;
}
} // namespace

IniFile::IniFile() = default;

IniFile::~IniFile() = default;

std::string IniFile::MakePath(const Key& key) {
    // No folder means no file: a bare name would be read relative to whatever the current
    // folder happens to be. The empty path makes every access fail with 160.
    if (*key.GetFolder() == '\0')
        return std::string();
    std::string path(key.GetFolder());
    String::AppendBackslash(path);
    path += key.GetFile();
    return path;
}

bool IniFile::Open(const Key& key, const char* section) {
    m_strPath = MakePath(key);
    m_strSection = section != nullptr ? section : "";
    return true;
}

bool IniFile::Create(const Key& key, const char*) {
    m_strPath = MakePath(key);
    m_strSection.clear();
    return true;
}

bool IniFile::Close(bool flush) {
    bool result = true;
    if (flush)
        result = Flush();
    m_strPath.clear();
    m_strSection.clear();
    return result;
}

bool IniFile::Flush() {
    if (m_strPath.empty())
        throw new Exception(kErrorBadArguments, __FILE__);
    // The all-null write only flushes the system's cache; some systems answer it with FALSE
    // although nothing failed, so only a FALSE that comes with an error code counts.
    SetLastError(0);
    if (!WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strPath.c_str())) {
        const DWORD error = GetLastError();
        if (error != 0)
            throw new Exception(error, __FILE__);
    }
    return true;
}

void IniFile::CheckArguments(const char* name) const {
    if (m_strPath.empty() || m_strSection.empty() || name == nullptr || *name == '\0')
        throw new Exception(kErrorBadArguments, __FILE__);
}

std::string IniFile::ReadString(const char* name, const char* defaultValue) {
    CheckArguments(name);
    if (defaultValue == nullptr)
        defaultValue = "";
    size_t size = String::GetFormatBufferSize();
    bool sizedByFile = false;
    for (;;) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
        if (!buffer)
            throw new Exception(kErrorNotEnoughMemory, __FILE__);
        std::memset(buffer.get(), 0, size);
        const DWORD length = GetPrivateProfileStringA(m_strSection.c_str(), name, defaultValue, buffer.get(),
                                                      static_cast<DWORD>(size), m_strPath.c_str());
        // size - 1 is what a cut text reports: read again with a larger buffer. Every read parses
        // the whole file, so a long value must not take many: a value is never longer than the
        // file that holds it, so the second read is sized by the file (a fixed step made a 1 MB
        // line quadratic); doubling beyond covers a default that is longer still.
        if (length != size - 1)
            return std::string(buffer.get(), length < size ? length : size - 1);
        const size_t growth = String::GetFormatBufferGrowth();
        size_t next = size + (size > growth ? size : growth);
        if (!sizedByFile) {
            sizedByFile = true;
            const size_t fileSize = FileSizeOf(m_strPath);
            if (fileSize + 2 > next)
                next = fileSize + 2;
        }
        size = next;
    }
}

int32_t IniFile::ReadInt(const char* name, int32_t defaultValue) {
    CheckArguments(name);
    return static_cast<int32_t>(GetPrivateProfileIntA(m_strSection.c_str(), name, defaultValue, m_strPath.c_str()));
}

bool IniFile::WriteString(const char* name, const char* value) {
    CheckArguments(name);
    if (!WritePrivateProfileStringA(m_strSection.c_str(), name, value != nullptr ? value : "", m_strPath.c_str()))
        throw new Exception(GetLastError(), __FILE__);
    return true;
}

bool IniFile::WriteInt(const char* name, uint32_t value) {
    CheckArguments(name);
    std::string text;
    try {
        String::Format(text, "%u", static_cast<unsigned int>(value));
    } catch (String::Exception* e) {
        const uint32_t code = e->GetErrorCode();
        delete e;
        throw new Exception(code, __FILE__);
    }
    return WriteString(name, text.c_str());
}

} // namespace Storage
} // namespace KxCommon
