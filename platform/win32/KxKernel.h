// Kernel services: the real API, plus the run-time library's path splitting and invalid-parameter
// handler (stdlib.h, secure variants).
#pragma once

#include "KxTypes.h"

#include <stdlib.h>
