// CYmsgHtmlReferences: the character references a renderer of HTML decodes, by the HTML standard's
// rules: every named reference of its list (letter case counts), the names it also reads without their
// ";", and numeric references with the replacements the standard makes.
#pragma once

#include <cstddef>
#include <cstdint>

class CYmsgHtmlReferences {
public:
    // A decoded reference: what it stands for and how many bytes it took.
    struct Match {
        size_t length = 0;       // bytes from the "&" through the last byte read
        uint32_t points[2] = {}; // one code point, or two (the second 0 when there is one)
    };

    // Decodes the reference that starts at text[0] ('&') of text[0, n). False when an HTML renderer
    // shows the "&" as it stands.
    static bool Decode(const char* text, size_t n, Match* out);

    // The number of a numeric reference whose "&#" ends just before text[*pos] of text[0, n): an
    // "x" or "X" then hex digits, or decimal digits. False when no digit follows (*pos unchanged);
    // else *pos is just past the last digit and *value the number, which past U+10FFFF only stays
    // past it (never wraps back into the code points).
    static bool ReadNumber(const char* text, size_t n, size_t* pos, uint32_t* value);
    static constexpr uint32_t kLastCodePoint = 0x10FFFF;
};
