// The trace library's own copy of a DebugTraceSettings record, read with bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DebugTraceSettings.h"

namespace KxDbg {

class TraceSettings {
public:
    enum class Unit { Day, Hour };

    // record: a full 2148-byte record. Every text field is read up to its terminator or, when it
    // has none, up to its array size. An unknown LogUnitType falls back to daily files, so a typo
    // in the ini file never silences the log.
    static TraceSettings FromRecord(const KxCommon::DebugTraceSettings& record);

    // Reads at most `units` UTF-16 units of a fixed array, stopping at the first zero.
    static std::u16string BoundedText(const char16_t* field, size_t units);

    bool bServiceSession = false;
    bool bRobust = false;
    bool bDebugger = false;
    bool bLogProcess = false;
    Unit unit = Unit::Day;
    SYSTEMTIME startTime{};
    std::u16string module;
    std::u16string folder;
    std::u16string prefix;
    std::u16string file;
    std::u16string extension;
};

} // namespace KxDbg
