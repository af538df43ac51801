// KxCommon::Synchronize::SingleLock: block-scoped guard over a lock it does not own.
#pragma once

#include "KxComn_SyncBase.h"

namespace KxCommon {
namespace Synchronize {

class SingleLock {
public:
    // Locks *lock; a null lock guards nothing.
    explicit SingleLock(Base* lock);
    explicit SingleLock(Base& lock) : SingleLock(&lock) {}
    virtual ~SingleLock();
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

private:
    Base* m_pLock;
};

} // namespace Synchronize
} // namespace KxCommon
