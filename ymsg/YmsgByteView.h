// A read-only window on bytes received from the network. Every read is checked against the
// number of bytes actually stored, so a length field can never lead a reader past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CYmsgByteView {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    CYmsgByteView();
    // data: size readable bytes, kept by the caller for the view's life; a null data is empty.
    CYmsgByteView(const uint8_t* data, size_t size);

    const uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }
    bool Empty() const { return m_nSize == 0; }

    // True when len bytes from offset are stored (overflow-safe).
    bool Has(size_t offset, size_t len) const;

    // Each getter returns false and leaves *out untouched when the bytes are not all stored.
    bool GetU8(size_t offset, uint8_t* out) const;
    bool GetU16BE(size_t offset, uint16_t* out) const;
    bool GetU32BE(size_t offset, uint32_t* out) const;
    bool GetBytes(size_t offset, void* out, size_t len) const;

    // The stored bytes from offset, at most len of them: shorter (or empty) where fewer are stored.
    CYmsgByteView Sub(size_t offset, size_t len = npos) const;

    // True when the bytes at offset equal pattern[0..len).
    bool Matches(size_t offset, const void* pattern, size_t len) const;
    // First position >= from where pattern starts, or npos. An empty pattern is never found.
    size_t Find(const void* pattern, size_t len, size_t from = 0) const;
    size_t FindByte(uint8_t value, size_t from = 0) const;

    // The bytes up to the first zero byte, or all of them: never reads past the stored bytes.
    std::string Text() const;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
};
