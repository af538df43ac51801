#include "YmsgHtmlReferences.h"

#include <algorithm>
#include <cstring>

namespace {

struct NamedReference {
    const char* name;
    uint32_t first;
    uint32_t second;
};

// Sorted by the bytes of the name, as the generator writes it.
const NamedReference kNamedReferences[] = {
#include "YmsgHtmlReferences.inc"
};

const size_t kLongestName = KX_HTML_LONGEST_NAME;
const size_t kLongestLegacyName = KX_HTML_LONGEST_LEGACY_NAME;
const uint32_t kReplacement = 0xFFFD;
const uint32_t kLastCodePoint = CYmsgHtmlReferences::kLastCodePoint;

// What a numeric reference to 0x80-0x9F stands for: the standard reads those as windows-1252.
const uint16_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const NamedReference* Find(const char* name, size_t n) {
    const NamedReference* begin = kNamedReferences;
    const NamedReference* end = kNamedReferences + sizeof(kNamedReferences) / sizeof(kNamedReferences[0]);
    const auto less = [n](const NamedReference& ref, const char* key) {
        const size_t length = strlen(ref.name);
        const int c = memcmp(ref.name, key, std::min(length, n));
        return c < 0 || (c == 0 && length < n);
    };
    const NamedReference* hit = std::lower_bound(begin, end, name, less);
    if (hit != end && strlen(hit->name) == n && memcmp(hit->name, name, n) == 0)
        return hit;
    return nullptr;
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (hex && lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

bool DecodeNumeric(const char* text, size_t n, CYmsgHtmlReferences::Match* out) {
    size_t pos = 2; // "&#"
    uint32_t value = 0;
    if (!CYmsgHtmlReferences::ReadNumber(text, n, &pos, &value))
        return false;
    if (pos < n && text[pos] == ';')
        ++pos;
    if (value == 0 || value > kLastCodePoint || (value >= 0xD800 && value <= 0xDFFF))
        value = kReplacement;
    else if (value >= 0x80 && value <= 0x9F)
        value = kWindows1252[value - 0x80];
    out->length = pos;
    out->points[0] = value;
    out->points[1] = 0;
    return true;
}

} // namespace

bool CYmsgHtmlReferences::ReadNumber(const char* text, size_t n, size_t* pos, uint32_t* value) {
    size_t at = *pos;
    const bool hex = at < n && (text[at] == 'x' || text[at] == 'X');
    if (hex)
        ++at;
    const size_t digitsStart = at;
    uint32_t number = 0;
    int digit;
    while (at < n && (digit = DigitValue(text[at], hex)) >= 0) {
        if (number <= kLastCodePoint) // past the last code point the value only has to stay too large
            number = number * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++at;
    }
    if (at == digitsStart)
        return false;
    *pos = at;
    *value = number;
    return true;
}

bool CYmsgHtmlReferences::Decode(const char* text, size_t n, Match* out) {
    if (n < 2 || text[0] != '&')
        return false;
    if (text[1] == '#')
        return DecodeNumeric(text, n, out);
    size_t run = 1;
    while (run < n && run <= kLongestName && IsAlnum(text[run]))
        ++run;
    const size_t letters = run - 1;
    if (letters == 0)
        return false;
    const NamedReference* hit = nullptr;
    size_t length = 0;
    if (run < n && text[run] == ';' && letters < kLongestName) {
        hit = Find(text + 1, letters + 1);
        length = letters + 2;
    }
    // Without its ";" the longest name that the standard reads bare, as a prefix of the letters.
    for (size_t k = std::min(letters, kLongestLegacyName); hit == nullptr && k > 0; --k) {
        hit = Find(text + 1, k);
        length = k + 1;
    }
    if (hit == nullptr)
        return false;
    out->length = length;
    out->points[0] = hit->first;
    out->points[1] = hit->second;
    return true;
}
