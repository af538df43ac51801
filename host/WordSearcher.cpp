#include "WordSearcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Characters a reader does not see inside a word, as UTF-8 byte ranges: a lead and, for three-
// byte sequences, a second byte, then the range of the last byte.
struct InvisibleRange {
    unsigned char lead;
    unsigned char second; // 0 for a two-byte sequence
    unsigned char first;
    unsigned char last;
};
const InvisibleRange kInvisible[] = {
    {0xc2, 0, 0xad, 0xad},    // U+00AD soft hyphen
    {0xcd, 0, 0x8f, 0x8f},    // U+034F combining grapheme joiner
    {0xe1, 0xa0, 0x8e, 0x8e}, // U+180E Mongolian vowel separator
    {0xe2, 0x80, 0x8b, 0x8f}, // U+200B-U+200F zero-width space, joiners, direction marks
    {0xe2, 0x80, 0xaa, 0xae}, // U+202A-U+202E direction embeddings and overrides
    {0xe2, 0x81, 0xa0, 0xa4}, // U+2060-U+2064 word joiner, invisible operators
    {0xe2, 0x81, 0xa6, 0xa9}, // U+2066-U+2069 direction isolates
    {0xef, 0xb8, 0x80, 0x8f}, // U+FE00-U+FE0F variation selectors
    {0xef, 0xbb, 0xbf, 0xbf}, // U+FEFF zero-width no-break space
};

// Bytes that may start an invisible character: the leads above, and 0xAD itself.
bool MayStartInvisible(unsigned char c) {
    return c == 0xc2 || c == 0xcd || c == 0xe1 || c == 0xe2 || c == 0xef || c == 0xad;
}

// Length of the invisible character at p (n bytes left), 0 when there is none. A lone 0xAD is one
// only where it does not continue a multi-byte character: the caller steps over whole sequences.
size_t InvisibleLength(const unsigned char* p, size_t n) {
    if (p[0] == 0xad)
        return 1;
    for (const InvisibleRange& range : kInvisible) {
        if (range.lead != p[0])
            continue;
        const size_t len = range.second == 0 ? 2 : 3;
        if (n < len || (range.second != 0 && p[1] != range.second))
            continue;
        const unsigned char last = p[len - 1];
        if (last >= range.first && last <= range.last)
            return len;
    }
    return 0;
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
