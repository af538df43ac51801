#pragma once

#include "KxpxSyncObject.h"

// Holds a lock from construction to destruction, also through exception unwinding. There is no
// early release: code that must unlock before the end of its scope uses Lock/Unlock directly.
class KxpxSingleLock {
public:
    explicit KxpxSingleLock(KxpxSyncObject& object);
    virtual ~KxpxSingleLock();
    KxpxSingleLock(const KxpxSingleLock&) = delete;
    KxpxSingleLock& operator=(const KxpxSingleLock&) = delete;

private:
    KxpxSyncObject* m_pSyncObject;
};
