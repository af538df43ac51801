// The KxCommon::Library area in one include.
#pragma once

#include "KxComn_LibraryBase.h"
#include "KxComn_LibraryWrapper.h"
#include "KxComn_KxDbg.h"
