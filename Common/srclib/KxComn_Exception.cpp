#include "KxComn_Exception.h"

namespace KxCommon {
namespace Exception {

Base::~Base() = default;

} // namespace Exception
} // namespace KxCommon
