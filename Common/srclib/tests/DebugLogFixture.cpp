#include "DebugLogFixture.h"

#include <cstdio>

std::string ExpectedLine(const SYSTEMTIME& time, const char* levelName, const std::string& message,
                         const char* fileName, unsigned long line, const char* module) {
    char head[128];
    std::snprintf(head, sizeof(head), "%02d/%02d/%04d %02d:%02d:%02d.%03d %04x:%04x %3s <%s> ", time.wDay, time.wMonth,
                  time.wYear, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds,
                  static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(GetCurrentThreadId()), levelName,
                  module);
    char tail[512];
    std::snprintf(tail, sizeof(tail), " - %s(%lu)\r\n", fileName, line);
    return head + message + tail;
}
