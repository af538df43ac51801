// KxCommon::Exception::Coded: what every area's exception carries, a Windows error code and the
// source file that raised it. Each area derives its own type from it, so that a catcher can tell
// the areas apart. Thrown as a pointer made with new; the catcher deletes it.
#pragma once

#include <cstdint>

#include "KxComn_Exception.h"

namespace KxCommon {
namespace Exception {

class Coded : public Base {
public:
    // file: the raising source file's path; the text must outlive the exception (use __FILE__).
    Coded(uint32_t errorCode, const char* file);
    ~Coded() override;

    uint32_t GetErrorCode() const { return m_dwErrorCode; }
    const char* GetSourceFile() const { return m_szSourceFile; }

private:
    uint32_t m_dwErrorCode;
    const char* m_szSourceFile;
};

} // namespace Exception
} // namespace KxCommon
