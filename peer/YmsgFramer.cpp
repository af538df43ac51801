#include "YmsgFramer.h"

#include <cstring>

namespace ymsgpeer {

namespace {
const char kSignature[] = "YMSG";
}

void YmsgFramer::Feed(const char* data, size_t size) {
    if (size == 0)
        return;
    m_buffer.append(data, size);
    Drain();
    // Keep the buffer from growing without bound when consumers feed small chunks forever.
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
}

bool YmsgFramer::Next(Frame* out) {
    if (m_ready.empty())
        return false;
    *out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

void YmsgFramer::Skip(size_t n) {
    if (n == 0)
        return;
    if (!m_inGarbage)
        ++m_garbageRuns;
    m_inGarbage = true;
    m_garbageBytes += n;
    m_start += n;
}

void YmsgFramer::Drain() {
    for (;;) {
        size_t avail = m_buffer.size() - m_start;
        if (avail == 0)
            return;
        const char* p = m_buffer.data() + m_start;
        size_t cmp = avail < 4 ? avail : 4;
        if (std::memcmp(p, kSignature, cmp) != 0) {
            // Resynchronise at the next signature, or at a tail that may still grow into one.
            size_t next = m_buffer.find(kSignature, m_start + 1);
            if (next != std::string::npos) {
                Skip(next - m_start);
                continue;
            }
            size_t keep = 0;
            for (size_t k = avail < 3 ? avail - 1 : 3; k > 0; --k) {
                if (std::memcmp(m_buffer.data() + m_buffer.size() - k, kSignature, k) == 0) {
                    keep = k;
                    break;
                }
            }
            Skip(avail - keep);
            return;
        }
        if (avail < YmsgPacket::kHeaderSize)
            return;
        size_t total = YmsgPacket::kHeaderSize + YmsgPacket::LengthField(p);
        if (avail < total)
            return;
        m_inGarbage = false;
        Frame f;
        f.bytes.assign(p, total);
        f.packet = *YmsgPacket::Decode(f.bytes);
        m_ready.push_back(std::move(f));
        m_start += total;
    }
}

} // namespace ymsgpeer
