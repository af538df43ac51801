// CYmsgByteBuffer: bytes owned on the heap, with a size and a capacity that grows on demand. A
// growth without memory fails and leaves the buffer as it was (nothing throws: a caller decides
// what no memory means). The storage is kept when the bytes are cleared, so a buffer that serves
// unit after unit allocates once, unless Trim gives a large one back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "YmsgByteView.h"

class CYmsgByteBuffer {
public:
    CYmsgByteBuffer() = default;
    ~CYmsgByteBuffer() { delete[] m_pBytes; }
    CYmsgByteBuffer(const CYmsgByteBuffer&) = delete;
    CYmsgByteBuffer& operator=(const CYmsgByteBuffer&) = delete;

    uint8_t* Data() { return m_pBytes; }
    const uint8_t* Data() const { return m_pBytes; }
    size_t Size() const { return m_nSize; }
    size_t Capacity() const { return m_nCapacity; }
    CYmsgByteView View() const { return CYmsgByteView(m_pBytes, m_nSize); }

    // Replaces the bytes with n bytes at p (which may lie in this buffer), followed by a zero that
    // Size does not count when terminated. A growth takes exactly the room needed. False without
    // memory.
    bool Assign(const void* p, size_t n, bool terminated = false);
    // Appends n bytes at p (not in this buffer). A growth doubles the capacity, within [minimum,
    // maximum], and takes at least the room needed. False without memory.
    bool Append(const void* p, size_t n, size_t minimum, size_t maximum);
    // Drops the first n bytes (at most Size), moving the rest to the front.
    void Consume(size_t n);
    // No bytes; the storage stays.
    void Clear() { m_nSize = 0; }
    // Clears, and gives the storage back when its capacity is above kept: one long message must
    // not pin its memory for the rest of a connection.
    void Trim(size_t kept);

private:
    // New storage of `capacity` bytes that starts with the n bytes at from. False without memory
    // (nothing changed).
    bool Grow(size_t capacity, const void* from, size_t n);

    uint8_t* m_pBytes = nullptr;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
};
