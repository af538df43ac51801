#include "KxComn_StorageKey.h"

namespace KxCommon {
namespace Storage {

Key::Key(int32_t kind, const char* folder, const char* file)
    : m_nKind(kind), m_szFolder(folder != nullptr ? folder : ""), m_szFile(file != nullptr ? file : "") {}

Key::~Key() = default;

} // namespace Storage
} // namespace KxCommon
