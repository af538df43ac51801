// Profile (ini) files: the real API.
#pragma once

#include "KxTypes.h"
