#include "WordSearcher.h"

#include "TextFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

WordSearcher::WordSearcher(const std::string& folded, bool markBoundary)
    : m_needle(folded), m_nRare(0), m_bMarkBoundary(markBoundary) {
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
        if (k == m && !(m_bMarkBoundary && TextFolder::StartsWithMark(reinterpret_cast<const char*>(window + m),
                                                                      length - (at - m_nRare) - m)))
            return true;
        if (at == nextLower)
            nextLower = FindByte(t, at + 1, end, lower);
        if (at == nextUpper)
            nextUpper = FindByte(t, at + 1, end, upper);
    }
}
