#include "HostConfigBlob.h"

#include <cstring>

#include "KxPlatform.h"

namespace {
constexpr size_t kImageUnits = sizeof(ProcessEntry{}.name.image.szImageName) / sizeof(char16_t);
constexpr size_t kProcessBytes = sizeof(ProcessEntry{}.name.szProcessName);
} // namespace

void HostConfigBlob::AddProcess(const std::string& name) {
    ProcessEntry entry;
    memset(&entry, 0, sizeof entry);
    size_t n = name.size() < kProcessBytes - 1 ? name.size() : kProcessBytes - 1;
    memcpy(entry.name.szProcessName, name.data(), n);
    m_entries.push_back(entry);
}

void HostConfigBlob::AddImage(const std::string& name) {
    ProcessEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.flags = kProcessEntryImage;
    std::vector<WCHAR> wide;
    int units = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (units > 0) {
        wide.resize(static_cast<size_t>(units));
        units = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), units);
    }
    size_t n = units > 0 ? static_cast<size_t>(units) - 1 : 0; // without the terminator
    if (n > kImageUnits - 1) {
        n = kImageUnits - 1;
        // Never leave half a surrogate pair at the end.
        if (wide[n - 1] >= 0xd800 && wide[n - 1] <= 0xdbff)
            --n;
    }
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 units");
    if (n > 0)
        memcpy(entry.name.image.szImageName, wide.data(), n * sizeof(char16_t));
    m_entries.push_back(entry);
}

uint32_t HostConfigBlob::Size() const {
    return static_cast<uint32_t>(sizeof(ConfigBlob) + m_entries.size() * sizeof(ProcessEntry));
}

int32_t HostConfigBlob::Query(void* buffer, uint32_t* size) const {
    if (size == nullptr)
        return kHostCallRefused;
    const uint32_t needed = Size();
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return kQueryConfigBufferTooSmall;
    }
    memset(buffer, 0, needed);
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    ConfigBlob header;
    memset(&header, 0, sizeof header);
    header.nEntries = Count();
    header.pEntries = m_entries.empty() ? nullptr : reinterpret_cast<ProcessEntry*>(bytes + sizeof(ConfigBlob));
    memcpy(bytes, &header, sizeof header);
    if (!m_entries.empty())
        memcpy(bytes + sizeof(ConfigBlob), m_entries.data(), m_entries.size() * sizeof(ProcessEntry));
    return 0;
}

std::string HostConfigBlob::EntryName(const ProcessEntry& entry) {
    if ((entry.flags & kProcessEntryImage) == 0) {
        const char* name = entry.name.szProcessName;
        size_t n = 0;
        while (n < kProcessBytes && name[n] != '\0')
            ++n;
        return std::string(name, n);
    }
    // A copy with a terminator of our own: the module's record may lack one, and WCHAR is not
    // char16_t on every build.
    WCHAR wide[kImageUnits + 1];
    memcpy(wide, entry.name.image.szImageName, sizeof entry.name.image.szImageName);
    wide[kImageUnits] = 0;
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(bytes) - 1);
    return narrow;
}
