#include "YmsgKeyNumber.h"

#include <climits>

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

CYmsgKeyNumber CYmsgKeyNumber::Read(const CYmsgByteView& text) {
    const uint8_t* p = text.Data();
    const size_t n = text.Size();
    size_t i = 0;
    while (i < n && IsBlank(p[i]))
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    // The magnitude as a 64-bit strtol sees it: it stops growing at its limit.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(p[i] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    int32_t saturated;
    if (negative)
        saturated = magnitude > static_cast<uint64_t>(INT32_MAX) + 1
                        ? INT32_MIN
                        : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    else
        saturated = magnitude > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(magnitude);
    // Two's complement of the 64-bit value, cut to 32 bits.
    const uint64_t wide = negative ? ~magnitude + 1 : magnitude;
    const int32_t truncated = static_cast<int32_t>(static_cast<uint32_t>(wide & 0xFFFFFFFFu));
    return CYmsgKeyNumber(saturated, truncated);
}
