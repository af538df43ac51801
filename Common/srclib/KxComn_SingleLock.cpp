#include "KxComn_SingleLock.h"

namespace KxCommon {
namespace Synchronize {

SingleLock::SingleLock(Base* lock) : m_pLock(lock) {
    if (m_pLock != nullptr)
        m_pLock->Lock();
}

SingleLock::~SingleLock() {
    if (m_pLock != nullptr)
        m_pLock->Unlock();
}

} // namespace Synchronize
} // namespace KxCommon
