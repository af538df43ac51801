#include "YmsgMarkup.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const YmsgFormattingCode kYmsgFormattingCodes[6] = {
    {"\x1b[1m", "Find Bold prefix indicator.\n", "String after erasing bold prefix = [%s].\n"},
    {"\x1b[2m", "Find Italic prefix indicator.\n", "String after erasing Italic prefix = [%s].\n"},
    {"\x1b[4m", "Find Underline prefix indicator.\n", "String after erasing Underline prefix = [%s].\n"},
    {"\x1b[x1m", "Find Bold postfix indicator.\n", "String after erasing Bold postfix = [%s].\n"},
    {"\x1b[x2m", "Find Italic postfix indicator.\n", "String after erasing Italic postfix = [%s].\n"},
    {"\x1b[x4m", "Find Underline postfix indicator.\n", "String after erasing Underline postfix = [%s].\n"},
};

namespace {

const char kFontOpen[] = "<font";
const size_t kFontOpenSize = sizeof(kFontOpen) - 1;
const char kEscape = '\x1b';

// Tags a reader never shows as text.
const char* const kHiddenTags[] = {"font", "fade", "alt", "b", "i", "u", "s"};

struct NamedReference {
    const char* name; // lower case, with its ";"
    size_t length;
    uint32_t value;
    bool legacy; // an HTML renderer also reads it without its ";" ("&shyx" is a soft hyphen and x)
};
// The five XML references, and the HTML names of characters a reader never sees (a renderer of
// HTML shows "ba&shy;d" as "bad"); the host's policy ignores those characters.
const NamedReference kNamedReferences[] = {
    {"amp;", 4, '&', true},         {"lt;", 3, '<', true},      {"gt;", 3, '>', true},
    {"quot;", 5, '"', true},        {"apos;", 5, '\'', false},  {"shy;", 4, 0x00AD, true},
    {"zwnj;", 5, 0x200C, false},    {"zwj;", 4, 0x200D, false}, {"zerowidthspace;", 15, 0x200B, false},
    {"nobreak;", 8, 0x2060, false}, {"nbsp;", 5, 0x00A0, true},
};

const uint32_t kLastCodePoint = 0x10FFFF;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '/'; }
bool IsInvisibleControl(uint32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// lowerB is zero-terminated; a holds n bytes.
bool EqualsIgnoringCase(const char* a, size_t n, const char* lowerB) {
    size_t i = 0;
    for (; i < n; ++i) {
        if (lowerB[i] == '\0' || Lower(a[i]) != lowerB[i])
            return false;
    }
    return lowerB[i] == '\0';
}

// The first n bytes of a and of lowerB are the same, ignoring the case of a.
bool SameIgnoringCase(const char* a, const char* lowerB, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (Lower(a[i]) != lowerB[i])
            return false;
    }
    return true;
}

// Inline on purpose: called for every 'm' of a message of codes.
inline bool EndsWith(const std::string& text, const char* suffix, size_t length) {
    if (text.size() < length)
        return false;
    const char* tail = text.data() + text.size() - length;
    for (size_t i = 0; i < length; ++i) {
        if (tail[i] != suffix[i])
            return false;
    }
    return true;
}

// Finds a byte from a position on, remembering where a search already failed: whatever starts at
// or after that point fails at once, so the searches of one pass cost linear time in all.
class ForwardFinder {
public:
    ForwardFinder(const std::string& text, char wanted) : m_text(text), m_wanted(wanted), m_missingFrom(text.size()) {}
    size_t Find(size_t from) {
        if (from >= m_missingFrom)
            return std::string::npos;
        const size_t hit = m_text.find(m_wanted, from);
        if (hit == std::string::npos)
            m_missingFrom = from;
        return hit;
    }

private:
    const std::string& m_text;
    char m_wanted;
    size_t m_missingFrom;
};

// Length of the hidden tag at text[at] ('<'), or 0 when none starts there.
size_t MatchTag(const std::string& text, size_t at, ForwardFinder& closers) {
    size_t pos = at + 1;
    if (pos < text.size() && text[pos] == '/')
        ++pos;
    const size_t nameStart = pos;
    while (pos < text.size() && IsLetter(text[pos]))
        ++pos;
    bool known = false;
    for (const char* tag : kHiddenTags)
        known = known || EqualsIgnoringCase(text.data() + nameStart, pos - nameStart, tag);
    if (!known || pos >= text.size())
        return 0;
    if (text[pos] == '>')
        return pos + 1 - at;
    if (!IsTagBlank(text[pos]))
        return 0;
    const size_t close = closers.Find(pos);
    return close == std::string::npos ? 0 : close + 1 - at;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What DigitValue answers for a character that is no digit of the base.
const int kNotADigit = -1;

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && Lower(c) >= 'a' && Lower(c) <= 'f')
        return Lower(c) - 'a' + 10;
    return kNotADigit;
}

// Decodes the character reference at text[at] ('&') onto out; its length, or 0 when none starts
// there (or it names no character: then it stays as it is written). legacy: the names an HTML
// renderer reads without their ";" count without it too.
size_t DecodeReference(const std::string& text, size_t at, std::string& out, bool legacy) {
    const size_t n = text.size();
    size_t pos = at + 1;
    if (pos < n && text[pos] == '#') {
        ++pos;
        const bool hex = pos < n && (text[pos] == 'x' || text[pos] == 'X');
        if (hex)
            ++pos;
        const size_t digitsStart = pos;
        uint32_t value = 0;
        int digit;
        while (pos < n && (digit = DigitValue(text[pos], hex)) != kNotADigit) {
            if (value <= kLastCodePoint)
                value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            ++pos;
        }
        if (pos == digitsStart || value == 0 || value > kLastCodePoint || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        if (pos < n && text[pos] == ';')
            ++pos;
        if (!IsInvisibleControl(value))
            AppendUtf8(out, value);
        return pos - at;
    }
    for (const NamedReference& ref : kNamedReferences) {
        const size_t length = ref.length;
        if (n - pos >= length && EqualsIgnoringCase(text.data() + pos, length, ref.name)) {
            AppendUtf8(out, ref.value);
            return length + 1;
        }
        const size_t bare = length - 1;
        if (legacy && ref.legacy && n - pos >= bare && SameIgnoringCase(text.data() + pos, ref.name, bare)) {
            AppendUtf8(out, ref.value);
            return bare + 1;
        }
    }
    return 0;
}

} // namespace

std::string CYmsgMarkup::RemoveFontTags(std::string text) {
    if (text.find(kFontOpen) == std::string::npos)
        return text; // moved out: no copy
    // The text before the current position never holds "<font", so the first one of the text as it
    // stands is the one the last appended byte completes.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        const size_t n = out.size();
        if (text[i] != 't' || n < kFontOpenSize ||
            memcmp(out.data() + n - kFontOpenSize, kFontOpen, kFontOpenSize) != 0)
            continue;
        const size_t close = text.find('>', i + 1);
        if (close == std::string::npos) {
            out.append(text, i + 1, std::string::npos);
            return out;
        }
        out.resize(n - kFontOpenSize);
        i = close;
    }
    return out;
}

std::string CYmsgMarkup::RemoveCodes(std::string text) {
    if (text.find(kEscape) == std::string::npos)
        return text;
    // Every code ends in 'm' and holds no other ESC than its first byte, so the output so far never
    // holds a code, and a new one can only end at an appended 'm'.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c != 'm')
            continue;
        for (const YmsgFormattingCode& code : kYmsgFormattingCodes) {
            const size_t length = code.bytes[3] == 'm' ? 4 : 5;
            if (EndsWith(out, code.bytes, length)) {
                out.resize(out.size() - length);
                break;
            }
        }
    }
    return out;
}

namespace {

// Bytes where a reader's view may differ from the text: everything else is copied in runs.
struct SpecialBytes {
    bool table[256];
    SpecialBytes() : table() {
        for (int c = 0; c < 256; ++c)
            table[c] = IsInvisibleControl(static_cast<uint32_t>(c)) || c == kEscape || c == '<' || c == '&';
    }
};
const SpecialBytes kSpecial;

// Eight bytes at a time: true when none of them can be special (all are 0x20 or above and none is
// '<', '&' or 0x7F), so the run goes on without looking at them one by one.
inline bool AllPlain(const char* p) {
    uint64_t x;
    memcpy(&x, p, sizeof x);
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [&](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below20 = ((x - ones * 0x20) & ~x & highs) != 0;
    return !below20 && !hasZero(x ^ (ones * '<')) && !hasZero(x ^ (ones * '&')) && !hasZero(x ^ (ones * 0x7F));
}

// Where the run of plain bytes from `from` ends (n at most): sixteen bytes a step where the
// processor has SSE2, eight elsewhere, then byte by byte.
inline size_t PlainRunEnd(const char* p, size_t from, size_t n) {
    size_t run = from;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i del = _mm_set1_epi8(0x7F);
    while (run + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below), x); // x <= 0x1F
        const __m128i special = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(x, lt)),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, del)));
        if (_mm_movemask_epi8(special) != 0)
            break;
        run += 16;
    }
#endif
    while (run + 8 <= n && AllPlain(p + run))
        run += 8;
    while (run < n && !kSpecial.table[static_cast<uint8_t>(p[run])])
        ++run;
    return run;
}

} // namespace

std::string CYmsgMarkup::ReaderText(const std::string& text, bool legacyReferences) {
    std::string out;
    out.reserve(text.size());
    ForwardFinder codeEnds(text, 'm');
    ForwardFinder tagEnds(text, '>');
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const size_t run = PlainRunEnd(text.data(), i, n);
        out.append(text, i, run - i);
        i = run;
        if (i >= n)
            break;
        const char c = text[i];
        if (c == kEscape && i + 1 < n && text[i + 1] == '[') {
            const size_t end = codeEnds.Find(i + 2);
            if (end != std::string::npos) {
                i = end + 1;
                continue;
            }
        }
        if (c == '<') {
            const size_t length = MatchTag(text, i, tagEnds);
            if (length != 0) {
                i += length;
                continue;
            }
        }
        if (c == '&') {
            const size_t length = DecodeReference(text, i, out, legacyReferences);
            if (length != 0) {
                i += length;
                continue;
            }
        }
        if (!IsInvisibleControl(static_cast<uint8_t>(c)))
            out += c;
        ++i;
    }
    return out;
}

bool CYmsgMarkup::IsPlain(const char* text, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // A whole message is asked about at once: 64 bytes a step, one test for all of them.
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i del = _mm_set1_epi8(0x7F);
    const auto special = [&](size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below), x); // x <= 0x1F
        return _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(x, lt)),
                            _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, del)));
    };
    for (; i + 64 <= n; i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(special(i), special(i + 16)), _mm_or_si128(special(i + 32), special(i + 48)));
        if (_mm_movemask_epi8(any) != 0)
            return false;
    }
#endif
    return PlainRunEnd(text, i, n) == n;
}

bool CYmsgMarkup::IsUtf8(const char* text, size_t n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < n) {
        // ASCII, the usual case, many bytes at a time.
#if defined(__SSE2__)
        const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
        while (i + 64 <= n && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                                             _mm_or_si128(load(i + 32), load(i + 48)))) == 0)
            i += 64;
        while (i + 16 <= n && _mm_movemask_epi8(load(i)) == 0)
            i += 16;
#endif
        uint64_t eight;
        if (i + sizeof eight <= n && (memcpy(&eight, p + i, sizeof eight), (eight & 0x8080808080808080ULL) == 0)) {
            i += sizeof eight;
            continue;
        }
        if (i >= n)
            break;
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80; // the bounds of the second byte rule out overlong forms and surrogates
        uint8_t high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::string CYmsgMarkup::Latin1ToUtf8(const char* text, size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(out, static_cast<uint8_t>(text[i]));
    return out;
}
