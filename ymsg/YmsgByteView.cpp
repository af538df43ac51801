#include "YmsgByteView.h"

#include <cstring>

CYmsgByteView::CYmsgByteView() : m_pData(nullptr), m_nSize(0) {}

CYmsgByteView::CYmsgByteView(const uint8_t* data, size_t size) : m_pData(data), m_nSize(data != nullptr ? size : 0) {}

bool CYmsgByteView::Has(size_t offset, size_t len) const { return offset <= m_nSize && len <= m_nSize - offset; }

bool CYmsgByteView::GetU8(size_t offset, uint8_t* out) const { return GetBytes(offset, out, 1); }

bool CYmsgByteView::GetU16BE(size_t offset, uint16_t* out) const {
    uint8_t b[2];
    if (!GetBytes(offset, b, sizeof(b)))
        return false;
    *out = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool CYmsgByteView::GetU32BE(size_t offset, uint32_t* out) const {
    uint8_t b[4];
    if (!GetBytes(offset, b, sizeof(b)))
        return false;
    *out = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    return true;
}

bool CYmsgByteView::GetBytes(size_t offset, void* out, size_t len) const {
    if (!Has(offset, len) || out == nullptr)
        return false;
    if (len != 0)
        memcpy(out, m_pData + offset, len);
    return true;
}

CYmsgByteView CYmsgByteView::Sub(size_t offset, size_t len) const {
    if (offset >= m_nSize)
        return CYmsgByteView();
    size_t left = m_nSize - offset;
    return CYmsgByteView(m_pData + offset, len < left ? len : left);
}

bool CYmsgByteView::Matches(size_t offset, const void* pattern, size_t len) const {
    return Has(offset, len) && (len == 0 || memcmp(m_pData + offset, pattern, len) == 0);
}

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
        if (memcmp(m_pData + pos, pattern, len) == 0)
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
