// CYmsgKeyNumber: the number of a content key, read the way YMSG peers read it, so that no spelling
// of a key ("014", " 14", "\n14", "+14") is taken for another key here than at the other end.
#pragma once

#include <cstdint>

#include "YmsgByteView.h"

class CYmsgKeyNumber {
public:
    // Reads like atoi: blanks (" \t\n\v\f\r"), an optional sign, decimal digits up to the first
    // other byte, 0 without digits. Peers disagree on numbers past 32 bits: a 32-bit strtol stops
    // at its limit, a 64-bit one keeps the value that atoi then cuts to its low 32 bits. Both
    // readings are kept, and a key counts as every number it reads as.
    static CYmsgKeyNumber Read(const CYmsgByteView& text);

    // True when either reading is key.
    bool Is(int32_t key) const { return m_nSaturated == key || m_nTruncated == key; }
    // The reading of a 32-bit strtol (and of every peer when the number fits in 32 bits).
    int32_t Value() const { return m_nSaturated; }
    // The low 32 bits of the 64-bit reading; equal to Value() when the number fits.
    int32_t Truncated() const { return m_nTruncated; }

private:
    CYmsgKeyNumber(int32_t saturated, int32_t truncated) : m_nSaturated(saturated), m_nTruncated(truncated) {}

    int32_t m_nSaturated;
    int32_t m_nTruncated;
};
