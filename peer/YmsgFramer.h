// Cuts a YMSG byte stream, delivered in arbitrary chunks, into whole packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "YmsgPacket.h"

namespace ymsgpeer {

class YmsgFramer {
public:
    struct Frame {
        YmsgPacket packet;
        std::string bytes; // header + content exactly as received
    };

    // Appends a chunk; every packet it completes becomes available through Next(). Bytes that
    // cannot start a packet (no "YMSG" signature) are skipped up to the next signature and
    // counted as garbage.
    void Feed(const char* data, size_t size);
    void Feed(const std::string& chunk) { Feed(chunk.data(), chunk.size()); }

    // Takes the oldest completed packet; false when none is ready.
    bool Next(Frame* out);
    size_t Ready() const { return m_ready.size(); }

    // Bytes held for a packet that is not complete yet.
    size_t Pending() const { return m_buffer.size() - m_start; }
    // Total bytes skipped as garbage, and the number of separate garbage runs.
    uint64_t GarbageBytes() const { return m_garbageBytes; }
    uint64_t GarbageRuns() const { return m_garbageRuns; }

private:
    void Drain();
    void Skip(size_t n);

    std::string m_buffer;
    size_t m_start = 0; // first unconsumed byte of m_buffer
    std::deque<Frame> m_ready;
    uint64_t m_garbageBytes = 0;
    uint64_t m_garbageRuns = 0;
    bool m_inGarbage = false;
};

} // namespace ymsgpeer
