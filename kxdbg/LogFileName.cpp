#include "LogFileName.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace KxDbg {

namespace {

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

void AppendPart(std::u16string& name, const std::u16string& part) {
    if (part.empty())
        return;
    if (!name.empty())
        name += u'_';
    name += part;
}

} // namespace

bool LogFileName::IsPlausible(const SYSTEMTIME& time) {
    return time.wYear >= 1601 && time.wYear <= 9999 && time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 &&
           time.wDay <= 31 && time.wHour <= 23;
}

uint64_t LogFileName::UnitKey(TraceSettings::Unit unit, const SYSTEMTIME& time) {
    uint64_t key = (uint64_t(time.wYear) * 100 + time.wMonth) * 100 + time.wDay;
    return key * 100 + (unit == TraceSettings::Unit::Hour ? time.wHour : 0);
}

std::u16string LogFileName::Compose(const TraceSettings& settings, unsigned long processId, const SYSTEMTIME& time) {
    std::u16string name;
    AppendPart(name, settings.prefix);
    AppendPart(name, settings.file.empty() ? settings.module : settings.file);
    char buffer[32];
    if (settings.bLogProcess) {
        std::snprintf(buffer, sizeof buffer, "%lu", processId);
        AppendPart(name, Ascii(buffer));
    }
    if (settings.unit == TraceSettings::Unit::Hour)
        std::snprintf(buffer, sizeof buffer, "%04u%02u%02u%02u", unsigned(time.wYear), unsigned(time.wMonth),
                      unsigned(time.wDay), unsigned(time.wHour));
    else
        std::snprintf(buffer, sizeof buffer, "%04u%02u%02u", unsigned(time.wYear), unsigned(time.wMonth),
                      unsigned(time.wDay));
    AppendPart(name, Ascii(buffer));
    if (!settings.extension.empty()) {
        if (settings.extension[0] != u'.')
            name += u'.';
        name += settings.extension;
    }
    return name;
}

std::u16string LogFileName::ResolveFolder(const std::u16string& configured, const std::u16string& hostFolder) {
    if (configured.empty())
        return hostFolder;
    const std::filesystem::path folder(configured);
    if (folder.is_absolute() || hostFolder.empty())
        return configured;
    return (std::filesystem::path(hostFolder) / folder).u16string();
}

std::u16string LogFileName::HostExecutableFolder() {
    // Paths may exceed MAX_PATH; grow until the whole name fits (a full buffer means cut).
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return std::u16string();
        if (n < buffer.size()) {
            const std::u16string path(buffer.data(), buffer.data() + n);
            return std::filesystem::path(path).parent_path().u16string();
        }
        if (buffer.size() >= 32768)
            return std::u16string();
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace KxDbg
