#include "YmsgByteBuffer.h"

#include <cstring>
#include <new>

bool CYmsgByteBuffer::Grow(size_t capacity, const void* from, size_t n) {
    uint8_t* grown = new (std::nothrow) uint8_t[capacity];
    if (grown == nullptr)
        return false;
    // Copied before the old storage goes: from may lie in it.
    if (n != 0)
        memcpy(grown, from, n);
    delete[] m_pBytes;
    m_pBytes = grown;
    m_nCapacity = capacity;
    return true;
}

bool CYmsgByteBuffer::Assign(const void* p, size_t n, bool terminated) {
    if (terminated && n == static_cast<size_t>(-1)) // n + 1 would wrap to 0
        return false;
    const size_t needed = terminated ? n + 1 : n;
    if (needed > m_nCapacity) {
        if (!Grow(needed, p, n))
            return false;
    } else if (n != 0) {
        memmove(m_pBytes, p, n);
    }
    if (terminated)
        m_pBytes[n] = 0;
    m_nSize = n;
    return true;
}

bool CYmsgByteBuffer::Append(const void* p, size_t n, size_t minimum, size_t maximum) {
    if (n == 0)
        return true;
    const size_t needed = m_nSize + n;
    if (needed > m_nCapacity) {
        size_t capacity = m_nCapacity * 2;
        if (capacity > maximum)
            capacity = maximum;
        if (capacity < minimum)
            capacity = minimum;
        if (capacity < needed)
            capacity = needed;
        if (!Grow(capacity, m_pBytes, m_nSize))
            return false;
    }
    memcpy(m_pBytes + m_nSize, p, n);
    m_nSize = needed;
    return true;
}

void CYmsgByteBuffer::Consume(size_t n) {
    if (n > m_nSize)
        n = m_nSize;
    m_nSize -= n;
    if (m_nSize != 0 && n != 0)
        memmove(m_pBytes, m_pBytes + n, m_nSize);
}

void CYmsgByteBuffer::Trim(size_t kept) {
    m_nSize = 0;
    if (m_nCapacity <= kept)
        return;
    delete[] m_pBytes;
    m_pBytes = nullptr;
    m_nCapacity = 0;
}
