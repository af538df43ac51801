#pragma once

#include "KxPlatform.h"
#include "KxpxSyncObject.h"

// A recursive in-process lock: the holder may take it again and must release it as often.
// Waiting is unbounded. Never copied: owners hold it by value.
class CKxCriticalSection : public KxpxSyncObject {
public:
    CKxCriticalSection();
    ~CKxCriticalSection() override;
    CKxCriticalSection(const CKxCriticalSection&) = delete;
    CKxCriticalSection& operator=(const CKxCriticalSection&) = delete;

    void Lock() override;
    void Unlock() override;

private:
    CRITICAL_SECTION m_cs;
};
