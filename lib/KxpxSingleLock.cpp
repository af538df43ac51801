#include "KxpxSingleLock.h"

KxpxSingleLock::KxpxSingleLock(KxpxSyncObject& object) : m_pSyncObject(&object) { m_pSyncObject->Lock(); }

KxpxSingleLock::~KxpxSingleLock() { m_pSyncObject->Unlock(); }
