#include "YmsgPairWalks.h"

#include <cstring>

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

// Of 64 bytes: bit k for byte k that is a separator's first byte, its second, a markup byte.
struct ChunkMasks {
    uint64_t firsts, seconds, marks;
};

#if defined(KX_WALK_AVX2)
// Every byte that a walk looks for has a bit that both its nibbles' entries hold, the low nibble's
// in the first table, the high one's in the second: 0x01 a control byte, 0x02 '&', 0x04 '<', 0x08
// 0x7F (the markup bytes), 0x40 a separator's second byte, 0x80 its first.
#define KX_NIBBLES_LOW 0xC1, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x09
#define KX_NIBBLES_HIGH 0x01, 0x01, 0x02, 0x04, 0, 0, 0, 0x08, 0x40, 0, 0, 0, 0x80, 0, 0, 0
const uint8_t kMarkupBits = 0x0F;
const uint8_t kFirstBit = 0x80;

// The bits of each of 32 bytes. No lambdas in these functions: they would not inherit the target.
__attribute__((target("avx2"))) inline __m256i ClassesAvx2(__m256i x) {
    const __m256i low = _mm256_setr_epi8(KX_NIBBLES_LOW, KX_NIBBLES_LOW);
    const __m256i high = _mm256_setr_epi8(KX_NIBBLES_HIGH, KX_NIBBLES_HIGH);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
                            _mm256_shuffle_epi8(high, highNibbles));
}

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The top bits of 64 bytes' results.
__attribute__((target("avx2"))) inline uint64_t BitsAvx2(__m256i lo, __m256i hi) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

__attribute__((target("avx2"))) ChunkMasks MasksAvx2(const uint8_t* p) {
    const __m256i a = ClassesAvx2(LoadAvx2(p));
    const __m256i b = ClassesAvx2(LoadAvx2(p + 32));
    // Each bit moved to the top of its byte: the first byte's is there, the second's one up, and
    // any markup bit carries into the top once 0x7F is added.
    const __m256i markup = _mm256_set1_epi8(kMarkupBits);
    const __m256i carry = _mm256_set1_epi8(0x7F);
    ChunkMasks m;
    m.firsts = BitsAvx2(a, b);
    m.seconds = BitsAvx2(_mm256_add_epi8(a, a), _mm256_add_epi8(b, b));
    m.marks = BitsAvx2(_mm256_adds_epu8(_mm256_and_si256(a, markup), carry),
                       _mm256_adds_epu8(_mm256_and_si256(b, markup), carry));
    return m;
}

// Chunks::Skip with 32-byte registers where the processor has them; returns where it stopped.
__attribute__((target("avx2"))) size_t SkipAvx2(const uint8_t* data, size_t i, size_t n, bool& clean) {
    if (clean) {
        // While the bytes passed are plain, one test asks for a first byte or a markup byte at once,
        // of two chunks a step while both are plain.
        const __m256i looked = _mm256_set1_epi8(static_cast<char>(kFirstBit | kMarkupBits));
        const __m256i firstBit = _mm256_set1_epi8(static_cast<char>(kFirstBit));
        for (; i + 128 <= n; i += 128) {
            const __m256i any = _mm256_or_si256(
                _mm256_or_si256(ClassesAvx2(LoadAvx2(data + i)), ClassesAvx2(LoadAvx2(data + i + 32))),
                _mm256_or_si256(ClassesAvx2(LoadAvx2(data + i + 64)), ClassesAvx2(LoadAvx2(data + i + 96))));
            if (!_mm256_testz_si256(any, looked))
                break;
        }
        for (; i + 64 <= n; i += 64) {
            const __m256i both = _mm256_or_si256(ClassesAvx2(LoadAvx2(data + i)), ClassesAvx2(LoadAvx2(data + i + 32)));
            if (_mm256_testz_si256(both, looked))
                continue;
            if (!_mm256_testz_si256(both, firstBit))
                return i;
            clean = false;
            i += 64;
            break;
        }
    }
    const __m256i first = _mm256_set1_epi8(static_cast<char>(kYmsgSeparator[0]));
    for (; i + 64 <= n; i += 64) {
        const __m256i firsts = _mm256_or_si256(_mm256_cmpeq_epi8(LoadAvx2(data + i), first),
                                               _mm256_cmpeq_epi8(LoadAvx2(data + i + 32), first));
        if (!_mm256_testz_si256(firsts, firsts))
            break;
    }
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

#if defined(__SSE2__)
// Bytes that are markup bytes are all ones in the result.
inline __m128i MarkupSse2(__m128i x) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x); // x <= 0x1F
    return _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(x, _mm_set1_epi8('<'))),
                        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))));
}
#endif

// The masks of the 64 bytes at p, by the widest unit there is.
ChunkMasks Masks(const uint8_t* p) {
#if defined(KX_WALK_AVX2)
    if (kHasAvx2)
        return MasksAvx2(p);
#endif
    ChunkMasks m = {0, 0, 0};
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(kYmsgSeparator[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(kYmsgSeparator[1]));
    for (unsigned k = 0; k < 64; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        m.firsts |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, first)))) << k;
        m.seconds |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, second)))) << k;
        m.marks |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(MarkupSse2(x)))) << k;
    }
#else
    for (unsigned k = 0; k < 64; ++k) {
        const uint64_t bit = uint64_t(1) << k;
        m.firsts |= p[k] == kYmsgSeparator[0] ? bit : 0;
        m.seconds |= p[k] == kYmsgSeparator[1] ? bit : 0;
        m.marks |= IsMarkupByte(p[k]) ? bit : 0;
    }
#endif
    return m;
}

} // namespace

size_t CYmsgPairWalks::Chunks::Find(size_t from, bool* plain) {
    size_t c = from / 64;
    uint64_t fromOn = ~uint64_t(0) << (from % 64); // the bits of the first chunk at or after from
    bool clean = plain != nullptr;
    while (c * 64 < m_nSize) {
        if (c != m_nChunk)
            Load(c);
        const uint64_t starts = m_starts & fromOn;
        if (starts != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(starts));
            if (plain != nullptr)
                *plain = clean && (m_marks & fromOn & ((uint64_t(1) << at) - 1)) == 0;
            m_after = starts & (starts - 1);
            return c * 64 + at;
        }
        clean = clean && (m_marks & fromOn) == 0;
        fromOn = ~uint64_t(0);
        c = Skip(c + 1, clean);
    }
    if (plain != nullptr)
        *plain = clean;
    m_after = 0;
    return CYmsgByteView::npos;
}

void CYmsgPairWalks::Chunks::Load(size_t c) {
    const size_t begin = c * 64;
    const size_t left = m_nSize - begin;
    ChunkMasks m;
    if (left >= 64) {
        m = Masks(m_pData + begin);
        // A separator whose second byte starts the next chunk is this chunk's.
        const bool spans = left > 64 && m_pData[begin + 64] == kYmsgSeparator[1];
        m_starts = m.firsts & ((m.seconds >> 1) | (uint64_t(spans) << 63));
        m_marks = m.marks;
    } else {
        // The last chunk, cut short: looked at as the 64 bytes that end with the content (or a copy
        // of a shorter content), the bits before it shifted out and those past n zero.
        uint8_t copy[64] = {};
        const uint8_t* p = m_pData + m_nSize - 64;
        unsigned shift = static_cast<unsigned>(64 - left);
        if (m_nSize < 64) {
            memcpy(copy, m_pData, m_nSize);
            p = copy;
            shift = 0;
        }
        m = Masks(p);
        const uint64_t kept = (uint64_t(1) << left) - 1;
        m_starts = ((m.firsts & (m.seconds >> 1)) >> shift) & kept;
        m_marks = (m.marks >> shift) & kept;
    }
    m_nChunk = c;
}

size_t CYmsgPairWalks::Chunks::Skip(size_t c, bool& clean) const {
    const uint8_t* data = m_pData;
    const size_t n = m_nSize;
    size_t i = c * 64;
#if defined(KX_WALK_AVX2)
    if (kHasAvx2)
        return SkipAvx2(data, i, n, clean) / 64;
#endif
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(kYmsgSeparator[0]));
    const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
    for (; i + 64 <= n; i += 64) {
        const __m128i a = load(i), b = load(i + 16), d = load(i + 32), e = load(i + 48);
        const __m128i firsts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, first)),
                                            _mm_or_si128(_mm_cmpeq_epi8(d, first), _mm_cmpeq_epi8(e, first)));
        if (_mm_movemask_epi8(firsts) != 0)
            break;
        if (clean)
            clean = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(MarkupSse2(a), MarkupSse2(b)),
                                                   _mm_or_si128(MarkupSse2(d), MarkupSse2(e)))) == 0;
    }
#else
    for (; i + 64 <= n; i += 64) {
        bool marks = false;
        for (size_t k = i; k < i + 64; ++k) {
            if (data[k] == kYmsgSeparator[0])
                return i / 64;
            marks = marks || IsMarkupByte(data[k]);
        }
        clean = clean && !marks;
    }
#endif
    return i / 64;
}
