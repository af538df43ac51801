// KxCommon::String::Exception: a Windows error code and the source file that raised it.
// Thrown as a pointer made with new; the catcher deletes it.
#pragma once

#include <cstdint>

#include "KxComn_Exception.h"

namespace KxCommon {
namespace String {

class Exception : public KxCommon::Exception::Base {
public:
    // file: the raising source file's path; the text must outlive the exception (use __FILE__).
    Exception(uint32_t errorCode, const char* file);
    ~Exception() override;

    uint32_t GetErrorCode() const { return m_dwErrorCode; }
    const char* GetSourceFile() const { return m_szSourceFile; }

private:
    uint32_t m_dwErrorCode;
    const char* m_szSourceFile;
};

} // namespace String
} // namespace KxCommon
