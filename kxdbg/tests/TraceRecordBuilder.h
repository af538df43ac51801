// Builds DebugTraceSettings records for the tests: defaults as the debug log would send them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "DebugTraceSettings.h"

class TraceRecordBuilder {
public:
    TraceRecordBuilder() {
        std::memset(&m_record, 0, sizeof m_record);
        Module(u"KxphYmsg").Prefix(u"vrn").Extension(u"log");
    }

    TraceRecordBuilder& Module(const std::u16string& v) { return Text(m_record.szModule, v); }
    TraceRecordBuilder& Folder(const std::u16string& v) { return Text(m_record.szLogFolder, v); }
    TraceRecordBuilder& Prefix(const std::u16string& v) { return Text(m_record.szLogPrefix, v); }
    TraceRecordBuilder& File(const std::u16string& v) { return Text(m_record.szLogFile, v); }
    TraceRecordBuilder& Extension(const std::u16string& v) { return Text(m_record.szLogExtension, v); }
    TraceRecordBuilder& LogProcess(int32_t v) {
        m_record.nLogProcess = v;
        return *this;
    }
    TraceRecordBuilder& Unit(int32_t v) {
        m_record.nLogUnitType = v;
        return *this;
    }
    TraceRecordBuilder& Robust(bool v) {
        m_record.bRobust = v ? 1 : 0;
        return *this;
    }
    TraceRecordBuilder& Debugger(bool v) {
        m_record.bDebugger = v ? 1 : 0;
        return *this;
    }

    const KxCommon::DebugTraceSettings& Record() const { return m_record; }

private:
    template <size_t N>
    TraceRecordBuilder& Text(char16_t (&field)[N], const std::u16string& v) {
        std::fill(field, field + N, u'\0');
        std::copy_n(v.begin(), std::min(v.size(), N - 1), field);
        return *this;
    }

    KxCommon::DebugTraceSettings m_record;
};

// A local time for the tests: only the fields the library reads matter.
inline SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute = 0) {
    SYSTEMTIME t{};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    return t;
}
