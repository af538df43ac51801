// KxCommon::Synchronize::CriticalSection: a recursive lock over a Windows critical section.
#pragma once

#include "KxPlatform.h"
#include "KxComn_SyncBase.h"

namespace KxCommon {
namespace Synchronize {

class CriticalSection : public Base {
public:
    CriticalSection();
    ~CriticalSection() override;

    // The owning thread may enter again and must then leave as often.
    void Lock() override;
    void Unlock() override;

private:
    CRITICAL_SECTION m_criticalSection;
};

} // namespace Synchronize
} // namespace KxCommon
