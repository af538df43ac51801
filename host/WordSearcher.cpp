#include "WordSearcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes that may start an invisible character: 0xC2 (U+00AD), 0xE2 (U+200B-U+200D, U+2060),
// 0xEF (U+FEFF), and 0xAD itself.
bool MayStartInvisible(unsigned char c) { return c == 0xc2 || c == 0xe2 || c == 0xef || c == 0xad; }

// Length of the invisible character at p (n bytes left), 0 when there is none. A lone 0xAD is one
// only where it does not continue a multi-byte character: the caller steps over whole sequences.
size_t InvisibleLength(const unsigned char* p, size_t n) {
    switch (p[0]) {
    case 0xad: return 1;
    case 0xc2: return n >= 2 && p[1] == 0xad ? 2 : 0;
    case 0xe2:
        if (n < 3)
            return 0;
        if (p[1] == 0x80 && p[2] >= 0x8b && p[2] <= 0x8d)
            return 3;
        if (p[1] == 0x81 && p[2] == 0xa0)
            return 3;
        return 0;
    case 0xef: return n >= 3 && p[1] == 0xbb && p[2] == 0xbf ? 3 : 0;
    default: return 0;
    }
}

// Bytes a multi-byte UTF-8 sequence starting with c claims (its continuation bytes included), so
// that a 0xAD inside it is not taken for a soft hyphen; 1 for anything else.
size_t SequenceLength(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 1;
    if (len == 1 || len > n)
        return 1;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 1;
    return len;
}

template <typename Visit>
void EachVisible(const char* text, size_t length, Visit visit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        if (MayStartInvisible(p[i])) {
            size_t skip = InvisibleLength(p + i, length - i);
            if (skip > 0) {
                i += skip;
                continue;
            }
        }
        size_t len = p[i] < 0x80 ? 1 : SequenceLength(p + i, length - i);
        if (!visit(text + i, len))
            return;
        i += len;
    }
}

} // namespace

unsigned char WordSearcher::Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool WordSearcher::HasInvisible(const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        if (p[i] < 0x80) {
            // ASCII text, the usual case, many bytes at a time: no invisible character is ASCII.
#if defined(__SSE2__)
            const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
            while (i + 64 <= length && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                                                      _mm_or_si128(load(i + 32), load(i + 48)))) == 0)
                i += 64;
            while (i + 16 <= length && _mm_movemask_epi8(load(i)) == 0)
                i += 16;
#endif
            uint64_t eight;
            while (i + sizeof eight <= length &&
                   (memcpy(&eight, p + i, sizeof eight), (eight & 0x8080808080808080ULL) == 0))
                i += sizeof eight;
            while (i < length && p[i] < 0x80)
                ++i;
            continue;
        }
        if (MayStartInvisible(p[i]) && InvisibleLength(p + i, length - i) > 0)
            return true;
        i += SequenceLength(p + i, length - i);
    }
    return false;
}

void WordSearcher::StripInvisible(const char* text, size_t length, std::string& out) {
    out.clear();
    EachVisible(text, length, [&](const char* part, size_t len) {
        out.append(part, len);
        return true;
    });
}

namespace {

// How rarely a byte occurs in chat text, roughly: letters by their frequency in English, then the
// other bytes. The word is looked for through its rarest byte.
int Rarity(unsigned char c) {
    static const char kByFrequency[] = "etaoinshrdlcumwfgypbvkjxqz";
    if (c >= 'a' && c <= 'z')
        return static_cast<int>(strchr(kByFrequency, c) - kByFrequency);
    if (c == ' ')
        return -1;
    if (c >= '0' && c <= '9')
        return 15;
    if (c >= 0x80)
        return 20;
    return 18;
}

size_t FindByte(const unsigned char* t, size_t from, size_t end, unsigned char c) {
    if (from >= end)
        return SIZE_MAX;
    const void* hit = memchr(t + from, c, end - from);
    return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - t) : SIZE_MAX;
}

} // namespace

WordSearcher::WordSearcher(const std::string& word) : m_nRare(0) {
    StripInvisible(word.data(), word.size(), m_needle);
    for (char& c : m_needle)
        c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    const size_t m = m_needle.size();
    for (size_t i = 1; i < m; ++i)
        if (Rarity(static_cast<unsigned char>(m_needle[i])) > Rarity(static_cast<unsigned char>(m_needle[m_nRare])))
            m_nRare = i;
}

bool WordSearcher::FoundIn(const char* text, size_t length) const {
    const size_t m = m_needle.size();
    if (m == 0 || text == nullptr || m > length)
        return false;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* needle = reinterpret_cast<const unsigned char*>(m_needle.data());
    // Candidates are where the word's rarest byte stands (either case), found with memchr, which
    // passes over plain text many bytes a step; each is then compared whole. Each byte of the
    // text is looked at by memchr once per case.
    const unsigned char lower = needle[m_nRare];
    const unsigned char upper = (lower >= 'a' && lower <= 'z') ? static_cast<unsigned char>(lower - 'a' + 'A') : lower;
    const size_t end = length - m + m_nRare + 1; // candidates lie in [m_nRare, end)
    size_t nextLower = FindByte(t, m_nRare, end, lower);
    size_t nextUpper = upper != lower ? FindByte(t, m_nRare, end, upper) : SIZE_MAX;
    for (;;) {
        const size_t at = nextLower < nextUpper ? nextLower : nextUpper;
        if (at == SIZE_MAX)
            return false;
        const unsigned char* window = t + at - m_nRare;
        size_t k = 0;
        while (k < m && Fold(window[k]) == needle[k])
            ++k;
        if (k == m)
            return true;
        if (at == nextLower)
            nextLower = FindByte(t, at + 1, end, lower);
        if (at == nextUpper)
            nextUpper = FindByte(t, at + 1, end, upper);
    }
}
