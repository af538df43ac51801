// The KxCommon::Storage area in one include.
#pragma once

#include "KxComn_StorageKey.h"
#include "KxComn_StorageBase.h"
#include "KxComn_StorageException.h"
#include "KxComn_IniFile.h"
