#include "YmsgByteView.h"

#include <cstring>

size_t CYmsgByteView::Find(const void* pattern, size_t len, size_t from) const {
    if (len == 0 || pattern == nullptr || from > m_nSize || len > m_nSize - from)
        return npos;
    const uint8_t first = *static_cast<const uint8_t*>(pattern);
    const size_t last = m_nSize - len;
    // memchr finds candidates for the first byte far faster than a byte loop.
    for (size_t pos = from; pos <= last;) {
        const void* hit = memchr(m_pData + pos, first, last - pos + 1);
        if (hit == nullptr)
            return npos;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_pData);
        // The patterns are a few bytes long (the pair separator, the signature): compared here,
        // without a call for each candidate.
        size_t k = 1;
        while (k < len && m_pData[pos + k] == static_cast<const uint8_t*>(pattern)[k])
            ++k;
        if (k == len)
            return pos;
        ++pos;
    }
    return npos;
}

size_t CYmsgByteView::FindByte(uint8_t value, size_t from) const {
    if (from >= m_nSize)
        return npos;
    const void* hit = memchr(m_pData + from, value, m_nSize - from);
    return hit != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_pData) : npos;
}

std::string CYmsgByteView::Text() const {
    if (m_nSize == 0)
        return std::string();
    size_t end = FindByte(0);
    if (end == npos)
        end = m_nSize;
    return std::string(reinterpret_cast<const char*>(m_pData), end);
}
