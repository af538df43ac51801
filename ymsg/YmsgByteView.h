// A read-only window on bytes received from the network. Every read is checked against the
// number of bytes actually stored, so a length field can never lead a reader past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class CYmsgByteView {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    CYmsgByteView() : m_pData(nullptr), m_nSize(0) {}
    // data: size readable bytes, kept by the caller for the view's life; a null data is empty.
    CYmsgByteView(const uint8_t* data, size_t size) : m_pData(data), m_nSize(data != nullptr ? size : 0) {}

    const uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }
    bool Empty() const { return m_nSize == 0; }

    // True when len bytes from offset are stored (overflow-safe).
    bool Has(size_t offset, size_t len) const { return offset <= m_nSize && len <= m_nSize - offset; }

    // Each getter returns false and leaves *out untouched when the bytes are not all stored.
    // Inline, as the checks of every header field and key are: a call each would cost more than the read.
    bool GetU8(size_t offset, uint8_t* out) const { return GetBytes(offset, out, 1); }
    bool GetU16BE(size_t offset, uint16_t* out) const {
        if (!Has(offset, 2) || out == nullptr)
            return false;
        *out = static_cast<uint16_t>((m_pData[offset] << 8) | m_pData[offset + 1]);
        return true;
    }
    bool GetU32BE(size_t offset, uint32_t* out) const {
        if (!Has(offset, 4) || out == nullptr)
            return false;
        const uint8_t* b = m_pData + offset;
        *out = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
               (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
        return true;
    }
    bool GetBytes(size_t offset, void* out, size_t len) const {
        if (!Has(offset, len) || out == nullptr)
            return false;
        if (len != 0)
            memcpy(out, m_pData + offset, len);
        return true;
    }

    // The stored bytes from offset, at most len of them: shorter (or empty) where fewer are stored.
    CYmsgByteView Sub(size_t offset, size_t len = npos) const {
        if (offset >= m_nSize)
            return CYmsgByteView();
        const size_t left = m_nSize - offset;
        return CYmsgByteView(m_pData + offset, len < left ? len : left);
    }

    // True when the bytes at offset equal pattern[0..len).
    bool Matches(size_t offset, const void* pattern, size_t len) const {
        return Has(offset, len) && (len == 0 || memcmp(m_pData + offset, pattern, len) == 0);
    }
    // First position >= from where pattern starts, or npos. An empty pattern is never found.
    size_t Find(const void* pattern, size_t len, size_t from = 0) const;
    size_t FindByte(uint8_t value, size_t from = 0) const;

    // The bytes up to the first zero byte, or all of them: never reads past the stored bytes.
    std::string Text() const;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
};
