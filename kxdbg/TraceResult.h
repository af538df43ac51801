// Result codes of the trace library's three entry points (0 = accepted).
#pragma once

#include <cstdint>

namespace KxDbg {

enum TraceResult : int32_t {
    kTraceOk = 0,
    kTraceBadArgument = -1, // null pointer, null handle or text, impossible time
    kTraceCannotOpen = -2,  // the log folder or file could not be created or opened
    kTraceWriteFailed = -3, // the file refused the bytes; the next text reopens it
    kTraceNoMemory = -4,
};

} // namespace KxDbg
