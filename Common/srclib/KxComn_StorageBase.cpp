#include "KxComn_StorageBase.h"

namespace KxCommon {
namespace Storage {

Base::~Base() = default;

bool Base::OpenSubKey(const char*) { return false; }

bool Base::CreateSubKey(const char*) { return false; }

bool Base::DeleteSubKey(const char*) { return false; }

bool Base::DeleteValue(const char*) { return false; }

std::string Base::ReadExpandString(const char*, const std::string& defaultValue) { return defaultValue; }

uint64_t Base::ReadQword(const char*, uint64_t defaultValue) { return defaultValue; }

bool Base::WriteExpandString(const char*, const char*) { return false; }

bool Base::WriteQword(const char*, uint64_t) { return false; }

bool Base::WriteBinary(const char*, const void*, uint32_t) { return false; }

} // namespace Storage
} // namespace KxCommon
