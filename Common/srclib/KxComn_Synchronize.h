// The KxCommon::Synchronize area in one include.
#pragma once

#include "KxComn_SyncBase.h"
#include "KxComn_CriticalSection.h"
#include "KxComn_SingleLock.h"
