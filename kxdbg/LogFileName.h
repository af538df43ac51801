// Where a trace session writes: the folder and the name of the log file for a given time.
//
// Folder: "LogFolder"; when empty, the folder of the host executable; a relative folder is taken
// relative to the host executable's folder (where the ini file lives), not the working directory.
// A missing folder is created, with its parents, when the first text is written.
//
// Name: the parts that are not empty, joined by "_", then "." and the extension:
//   <LogPrefix>_<LogFile or module name>[_<process id>]_<yyyymmdd>[<hh>].<LogExtension>
// The process id (decimal) appears when "LogProcess" is nonzero; <hh> (00-23) when "LogUnitType" is
// 1 (hourly). An empty extension gives no dot; an extension that starts with a dot gets no second
// one. Example: vrn_KxphYmsg_1234_2026122701.log
#pragma once

#include <cstdint>
#include <string>

#include "TraceSettings.h"

namespace KxDbg {

class LogFileName {
public:
    // The file name (no folder) for a text composed at `time` in process `processId`.
    static std::u16string Compose(const TraceSettings& settings, unsigned long processId, const SYSTEMTIME& time);

    // Identifies the day (or hour) of `time`: a new file starts whenever it changes.
    static uint64_t UnitKey(TraceSettings::Unit unit, const SYSTEMTIME& time);

    // The log folder: `configured` resolved against `hostFolder` (see above).
    static std::u16string ResolveFolder(const std::u16string& configured, const std::u16string& hostFolder);

    // The folder of the running executable; empty when it cannot be found.
    static std::u16string HostExecutableFolder();

    // A time that could name a file: month 1-12, day 1-31, hour 0-23, year 1601-9999.
    static bool IsPlausible(const SYSTEMTIME& time);
};

} // namespace KxDbg
