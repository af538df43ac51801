#include "YmsgMarkup.h"

#include "YmsgWorkMeter.h"

#include <cstdint>
#include <algorithm>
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

bool IsInvisibleControl(uint32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

inline bool EndsWith(const std::string& text, const char* suffix, size_t length) {
    return text.size() >= length && memcmp(text.data() + text.size() - length, suffix, length) == 0;
}

} // namespace

namespace {

// Appends text[from, to) to out, and its positions to index when there is one.
void AppendTracked(std::string& out, std::vector<uint32_t>* index, std::string_view text, size_t from, size_t to) {
    KX_COUNT_WORK(to - from + 1);
    out.append(text.data() + from, to - from);
    if (index != nullptr) {
        for (size_t k = from; k < to; ++k)
            index->push_back(static_cast<uint32_t>(k));
    }
}

void DropTracked(std::string& out, std::vector<uint32_t>* index, size_t count) {
    out.resize(out.size() - count);
    if (index != nullptr)
        index->resize(index->size() - count);
}

} // namespace

std::string CYmsgMarkup::RemoveFontTags(std::string_view text, std::vector<uint32_t>* index) {
    std::string out;
    if (index != nullptr)
        index->clear();
    // The text before the position never holds "<font", so the first one of the text as it stands
    // either starts in the last four bytes kept (joined by the last erasure) or lies ahead.
    size_t pos = 0;
    bool erased = false;
    for (;;) {
        bool joined = false;
        for (size_t k = erased ? std::min<size_t>(kFontOpenSize - 1, out.size()) : 0; k > 0 && !joined; --k) {
            const size_t rest = kFontOpenSize - k;
            if (memcmp(out.data() + out.size() - k, kFontOpen, k) != 0 || text.size() - pos < rest ||
                memcmp(text.data() + pos, kFontOpen + k, rest) != 0)
                continue;
            const size_t close = text.find('>', pos + rest);
            KX_COUNT_WORK((close == std::string_view::npos ? text.size() : close + 1) - pos);
            if (close == std::string_view::npos) {
                AppendTracked(out, index, text, pos, text.size());
                return out;
            }
            DropTracked(out, index, k);
            pos = close + 1;
            joined = true;
        }
        if (joined)
            continue;
        const size_t open = text.find(std::string_view(kFontOpen, kFontOpenSize), pos);
        const size_t close = open == std::string_view::npos ? open : text.find('>', open + kFontOpenSize);
        KX_COUNT_WORK((close == std::string_view::npos ? text.size() : close + 1) - pos);
        if (close == std::string_view::npos) {
            AppendTracked(out, index, text, pos, text.size());
            return out;
        }
        AppendTracked(out, index, text, pos, open);
        pos = close + 1;
        erased = true;
    }
}

std::string CYmsgMarkup::RemoveCodes(std::string_view text, std::vector<uint32_t>* index) {
    std::string out;
    if (index != nullptr)
        index->clear();
    if (text.find(kEscape) == std::string_view::npos) {
        AppendTracked(out, index, text, 0, text.size());
        return out;
    }
    // Every code ends in 'm' and holds no other ESC than its first byte, so the output so far never
    // holds a code, and a new one can only end at an appended 'm'.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t m = text.find('m', pos);
        const size_t to = m == std::string_view::npos ? text.size() : m + 1;
        KX_COUNT_WORK(8);
        AppendTracked(out, index, text, pos, to);
        pos = to;
        if (m == std::string_view::npos)
            break;
        for (const YmsgFormattingCode& code : kYmsgFormattingCodes) {
            const size_t length = code.bytes[3] == 'm' ? 4 : 5;
            if (EndsWith(out, code.bytes, length)) {
                DropTracked(out, index, length);
                break;
            }
        }
    }
    return out;
}

std::string CYmsgMarkup::Clean(std::string_view text, std::vector<uint32_t>* index) {
    if (index == nullptr)
        return RemoveCodes(RemoveFontTags(text));
    std::vector<uint32_t> fontless;
    const std::string withoutFonts = RemoveFontTags(text, &fontless);
    std::string out = RemoveCodes(withoutFonts, index);
    for (uint32_t& at : *index)
        at = fontless[at];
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
inline size_t RunEnd(const char* p, size_t from, size_t n) {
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

size_t CYmsgMarkup::PlainRunEnd(const char* p, size_t from, size_t n) { return RunEnd(p, from, n); }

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
    return RunEnd(text, i, n) == n;
}
