// KxCommon::Storage::Base: abstract settings storage. The slot order of the virtual operations is
// fixed; the registry-only operations keep their places and answer with the base behaviour here.
// Failures of the implemented operations are thrown as Storage::Exception*.
#pragma once

#include <cstdint>
#include <string>

#include "KxComn_StorageKey.h"

namespace KxCommon {
namespace Storage {

class Base {
public:
    virtual ~Base();

    // Opens the storage that key names, positioned on section.
    virtual bool Open(const Key& key, const char* section) = 0;
    // Opens the storage that key names without a section.
    virtual bool Create(const Key& key, const char* section) = 0;
    // Registry only: false.
    virtual bool OpenSubKey(const char* name);
    // Registry only: false.
    virtual bool CreateSubKey(const char* name);
    // Flushes first when flush is true; the storage is closed afterwards.
    virtual bool Close(bool flush) = 0;
    virtual bool Flush() = 0;
    // Registry only: false.
    virtual bool DeleteSubKey(const char* name);
    // Registry only: false.
    virtual bool DeleteValue(const char* name);
    // Registry only: a copy of defaultValue.
    virtual std::string ReadExpandString(const char* name, const std::string& defaultValue);
    // The value of name, or defaultValue when absent.
    virtual std::string ReadString(const char* name, const char* defaultValue) = 0;
    // Registry only: defaultValue.
    virtual uint64_t ReadQword(const char* name, uint64_t defaultValue);
    // The value of name, or defaultValue when absent.
    virtual int32_t ReadInt(const char* name, int32_t defaultValue) = 0;
    // Registry only: false.
    virtual bool WriteExpandString(const char* name, const char* value);
    virtual bool WriteString(const char* name, const char* value) = 0;
    // Writes value as unsigned decimal text.
    virtual bool WriteInt(const char* name, uint32_t value) = 0;
    // Registry only: false.
    virtual bool WriteQword(const char* name, uint64_t value);
    // Registry only: false.
    virtual bool WriteBinary(const char* name, const void* data, uint32_t size);

protected:
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
};

} // namespace Storage
} // namespace KxCommon
