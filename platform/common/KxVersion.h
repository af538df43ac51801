// The operating-system version as the code above the layer asks for it: one seam over
// GetVersionEx, so that what depends on the version (the 9x and NT 5 paths) can be tested on any
// system. Shared by both sides of the layer, on the API each provides.
#pragma once

#include "KxTypes.h"
#include "KxKernel.h"

namespace KxOs {

// GetVersionExA's answer for info (its dwOSVersionInfoSize selects the short or the EX record),
// or the version set by SetReportedVersion. FALSE with the last error set on failure.
BOOL QueryVersion(OSVERSIONINFOA* info);
// Tests: every later QueryVersion reports version (copied); null returns to the system's answer.
// A version whose dwOSVersionInfoSize is 0 makes every query fail with error 87.
void SetReportedVersion(const OSVERSIONINFOEXA* version);
// True while SetReportedVersion's version stands (a cached system answer does not apply then).
bool IsVersionReported();

} // namespace KxOs
