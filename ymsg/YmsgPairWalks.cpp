#include "YmsgPairWalks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_WALK_AVX2 1
#endif

namespace {

// The bytes CYmsgMarkup::IsPlain stops at: every control byte, '<', '&' and 0x7F.
inline bool IsMarkupByte(uint8_t c) { return c < 0x20 || c == '<' || c == '&' || c == 0x7F; }

#if defined(KX_WALK_AVX2)
// The long-text step with 32-byte registers where the processor has them: 64 bytes a step from i
// while none of them can start a separator; returns where it stopped (clean as in FindSeparator).
__attribute__((target("avx2"))) size_t LongRunAvx2(const uint8_t* data, size_t i, size_t n, bool& clean) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(kYmsgSeparator[0]));
    const __m256i below = _mm256_set1_epi8(0x1F);
    const __m256i lt = _mm256_set1_epi8('<');
    const __m256i amp = _mm256_set1_epi8('&');
    const __m256i del = _mm256_set1_epi8(0x7F);
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, first))) != 0)
            break;
        if (!clean)
            continue;
        // No lambda here: it would not inherit this function's target.
        const __m256i controls = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(a, below), a),
                                                 _mm256_cmpeq_epi8(_mm256_min_epu8(b, below), b));
        const __m256i tags = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, lt), _mm256_cmpeq_epi8(b, lt)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(a, amp), _mm256_cmpeq_epi8(b, amp)));
        const __m256i dels = _mm256_or_si256(_mm256_cmpeq_epi8(a, del), _mm256_cmpeq_epi8(b, del));
        const __m256i marks = _mm256_or_si256(_mm256_or_si256(controls, tags), dels);
        clean = _mm256_testz_si256(marks, marks) != 0;
    }
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

const YmsgPairWalkRow CYmsgPairWalks::kRows[] = {
    // The module's: over the whole content, an empty key reads as 0 and the walk goes on, a last
    // value counts without its separator.
    {"module", false, false, 0, false, 0, true, false, false},
    // libpurple's: a zero byte ends the walk, an empty key or one of 63 bytes or more is refused and
    // two more bytes are stepped over, a value counts only with its separator, and a content that
    // starts with '9' (mail notices) has a 0x01 stepped over after each pair.
    {"libpurple", true, true, 63, true, 2, false, true, true},
};
const size_t CYmsgPairWalks::kRowCount = sizeof(kRows) / sizeof(kRows[0]);

size_t CYmsgPairWalks::FindSeparator(const uint8_t* data, size_t from, size_t n, bool* plain) {
    // Once a markup byte is seen only separators are looked for.
    bool clean = plain != nullptr;
    size_t i = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(kYmsgSeparator[0]));
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i del = _mm_set1_epi8(0x7F);
    const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
    const auto marked = [&](__m128i x) {
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below), x); // x <= 0x1F
        return _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(x, lt)),
                            _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, del)));
    };
    size_t found = CYmsgByteView::npos;
    // Sixteen bytes at i: true when a separator starts among them (found, plain set).
    const auto block = [&]() {
        const __m128i x = load(i);
        unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, first)));
        const unsigned marks = clean ? static_cast<unsigned>(_mm_movemask_epi8(marked(x))) : 0;
        while (starts != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(starts));
            if (i + bit + 1 < n && data[i + bit + 1] == kYmsgSeparator[1]) {
                found = i + bit;
                if (plain != nullptr)
                    *plain = clean && (marks & ((1u << bit) - 1)) == 0;
                return true;
            }
            starts &= starts - 1;
        }
        clean = clean && marks == 0;
        return false;
    };
    // Keys and most values end within their first 32 bytes: looked at 16 bytes a step.
    for (int k = 0; k < 2 && i + 16 <= n; ++k, i += 16)
        if (block())
            return found;
            // A long text goes 64 bytes a step while none of them can start a separator.
#if defined(KX_WALK_AVX2)
    if (kHasAvx2)
        i = LongRunAvx2(data, i, n, clean);
#endif
    for (; i + 64 <= n; i += 64) {
        const __m128i a = load(i), b = load(i + 16), c = load(i + 32), d = load(i + 48);
        const __m128i starts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, first)),
                                            _mm_or_si128(_mm_cmpeq_epi8(c, first), _mm_cmpeq_epi8(d, first)));
        if (_mm_movemask_epi8(starts) != 0)
            break;
        if (clean)
            clean = _mm_movemask_epi8(
                        _mm_or_si128(_mm_or_si128(marked(a), marked(b)), _mm_or_si128(marked(c), marked(d)))) == 0;
    }
    for (; i + 16 <= n; i += 16)
        if (block())
            return found;
#endif
    for (; i < n; ++i) {
        if (data[i] == kYmsgSeparator[0] && i + 1 < n && data[i + 1] == kYmsgSeparator[1]) {
            if (plain != nullptr)
                *plain = clean;
            return i;
        }
        clean = clean && !IsMarkupByte(data[i]);
    }
    if (plain != nullptr)
        *plain = clean;
    return CYmsgByteView::npos;
}
