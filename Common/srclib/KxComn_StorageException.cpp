#include "KxComn_StorageException.h"

namespace KxCommon {
namespace Storage {

Exception::Exception(uint32_t errorCode, const char* file)
    : m_dwErrorCode(errorCode), m_szSourceFile(file != nullptr ? file : "") {}

Exception::~Exception() = default;

} // namespace Storage
} // namespace KxCommon
