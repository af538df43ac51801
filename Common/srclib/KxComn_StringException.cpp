#include "KxComn_StringException.h"

namespace KxCommon {
namespace String {

Exception::Exception(uint32_t errorCode, const char* file)
    : m_dwErrorCode(errorCode), m_szSourceFile(file != nullptr ? file : "") {}

Exception::~Exception() = default;

} // namespace String
} // namespace KxCommon
