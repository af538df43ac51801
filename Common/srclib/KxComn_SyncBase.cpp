#include "KxComn_SyncBase.h"

namespace KxCommon {
namespace Synchronize {

Base::~Base() = default;

} // namespace Synchronize
} // namespace KxCommon
