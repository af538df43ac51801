// The configuration the host hands to the module through queryConfig: a ConfigBlob followed by
// its ProcessEntry records in the same buffer (the module frees the buffer it passed in, so the
// entry pointer must point into that buffer and nowhere else).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostRecords.h"

// What the host's callbacks answer to a call they cannot serve (a null pointer, an unknown id).
enum : int32_t { kHostCallRefused = -1 };

class HostConfigBlob {
public:
    // name: narrow, at most 615 bytes are kept.
    void AddProcess(const std::string& name);
    // name: in the ANSI code page (UTF-8 on Linux); stored as UTF-16, at most 299 units kept.
    void AddImage(const std::string& name);

    int32_t Count() const { return static_cast<int32_t>(m_entries.size()); }
    // Bytes the whole blob needs: the header and every entry.
    uint32_t Size() const;
    // queryConfig's contract: a null size pointer fails (kHostCallRefused); a null buffer or a size
    // below Size() writes Size() to *size and answers kQueryConfigBufferTooSmall; else fills buffer
    // (*size bytes) and answers 0.
    int32_t Query(void* buffer, uint32_t* size) const;
    // The entry's name for a report line: the narrow process name or the image name converted to
    // the ANSI code page. Reads at most the name field of the record.
    static std::string EntryName(const ProcessEntry& entry);

private:
    std::vector<ProcessEntry> m_entries;
};
