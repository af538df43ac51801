#include "KxComn_CodedException.h"

namespace KxCommon {
namespace Exception {

Coded::Coded(uint32_t errorCode, const char* file)
    : m_dwErrorCode(errorCode), m_szSourceFile(file != nullptr ? file : "") {}

Coded::~Coded() = default;

} // namespace Exception
} // namespace KxCommon
