#include "TraceSettings.h"

#include <cstring>

namespace KxDbg {

std::u16string TraceSettings::BoundedText(const char16_t* field, size_t units) {
    size_t n = 0;
    while (n < units && field[n] != u'\0')
        ++n;
    return std::u16string(field, n);
}

TraceSettings TraceSettings::FromRecord(const KxCommon::DebugTraceSettings& record) {
    // The caller may keep changing its record; work on a private snapshot.
    KxCommon::DebugTraceSettings copy;
    std::memcpy(&copy, &record, sizeof copy);

    TraceSettings s;
    s.bServiceSession = copy.bServiceSession != 0;
    s.bRobust = copy.bRobust != 0;
    s.bDebugger = copy.bDebugger != 0;
    s.bLogProcess = copy.nLogProcess != 0;
    s.unit = copy.nLogUnitType == KxCommon::kLogUnitHour ? Unit::Hour : Unit::Day;
    s.startTime = copy.startTime;
    auto text = [](const auto& field) { return BoundedText(field, sizeof field / sizeof field[0]); };
    s.module = text(copy.szModule);
    s.folder = text(copy.szLogFolder);
    s.prefix = text(copy.szLogPrefix);
    s.file = text(copy.szLogFile);
    s.extension = text(copy.szLogExtension);
    return s;
}

} // namespace KxDbg
