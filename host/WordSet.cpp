#include "WordSet.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_WORDSET_X86 1
#include <immintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "WordSet's portable look takes the first byte of a load for its lowest"
#endif

#define KX_INLINE inline __attribute__((always_inline))

// The look is written once over a width's few operations (the structs below) and inlined into one
// function for each width, compiled for that width's instructions: vectors pass between the
// pieces only within such a function, so the warning about their calling convention without AVX
// does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Bytes a block: a bit each in a block's masks.
constexpr size_t kBlock = 64;

// Eight bytes a step in an integer, on any processor.
struct Portable {
    using V = uint64_t;
    using Narrow = Portable; // for texts shorter than a block
    static constexpr size_t kWidth = 8;
    static constexpr bool kSignedMin = false;
    static constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;
    static V Load(const uint8_t* p) {
        V v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    static V Splat(uint8_t b) { return 0x0101010101010101ULL * b; }
    static V Or(V a, V b) { return a | b; }
    // The top bit of each byte where a and b agree, exactly: no carry crosses a byte.
    static V Eq(V a, V b) {
        const V t = a ^ b;
        return ~(((t & kLow) + kLow) | t | kLow);
    }
    // The top bit of each byte that is zero or 0x80 or more.
    static V ZeroOrHigh(V a) { return a | Eq(a, 0); }
    static bool AnyTop(V a) { return (a & ~kLow) != 0; }
    // The top bits of the bytes, byte j's as bit j.
    static uint32_t Tops(V a) { return static_cast<uint32_t>(((a & ~kLow) * 0x0002040810204081ULL) >> 56); }
};

#if defined(KX_WORDSET_X86)
#define KX_SSE2 __attribute__((target("sse2")))
#define KX_AVX2 __attribute__((target("avx2")))

struct Sse2 {
    using V = __m128i;
    using Narrow = Sse2;
    static constexpr size_t kWidth = 16;
    static constexpr bool kSignedMin = false; // SSE2 has no signed byte minimum
    KX_SSE2 static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    KX_SSE2 static V Splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    KX_SSE2 static V Or(V a, V b) { return _mm_or_si128(a, b); }
    KX_SSE2 static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    KX_SSE2 static V ZeroOrHigh(V a) { return _mm_cmpgt_epi8(_mm_set1_epi8(1), a); }
    KX_SSE2 static bool AnyTop(V a) { return _mm_movemask_epi8(a) != 0; }
    KX_SSE2 static uint32_t Tops(V a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }
};

struct Avx2 {
    using V = __m256i;
    using Narrow = Sse2;
    static constexpr size_t kWidth = 32;
    static constexpr bool kSignedMin = true;
    KX_AVX2 static V Load(const uint8_t* p) {
        V v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Once: left to itself the compiler loads a vector again for each of its uses, and loads are
        // what a pass runs short of first.
        __asm__("" : "+x"(v));
        return v;
    }
    KX_AVX2 static V Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    KX_AVX2 static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    KX_AVX2 static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    KX_AVX2 static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    KX_AVX2 static V Min(V a, V b) { return _mm256_min_epi8(a, b); } // signed
    // The top bit of each byte that is at most 0, signed.
    KX_AVX2 static V AtMostZero(V a) { return _mm256_subs_epi8(a, _mm256_set1_epi8(1)); }
    KX_AVX2 static bool AnyTop(V a) { return !_mm256_testz_si256(a, _mm256_set1_epi8(static_cast<char>(0x80))); }
    KX_AVX2 static uint32_t Tops(V a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }
};
#endif

using Group = WordSet::Group;
using Probe = WordSet::Probe;

// A needle's byte: ASCII lower case, so a letter stands for both its cases.
Probe ProbeOf(uint8_t b) { return Probe{b, static_cast<uint8_t>(b >= 'a' && b <= 'z' ? 0x20 : 0)}; }

// The top bit of each byte of v that is one of the K probes.
template <class T, size_t K>
KX_INLINE typename T::V ProbeTops(typename T::V v, const typename T::V* value, const typename T::V* fold) {
    typename T::V hits = T::Eq(T::Or(v, fold[0]), value[0]);
    for (size_t k = 1; k < K; ++k)
        hits = T::Or(hits, T::Eq(T::Or(v, fold[k]), value[k]));
    return hits;
}

// The top bit of each byte of v that is one of the K probes' or, with kExtent, zero or 0x80 or more.
template <class T, size_t K, bool kExtent>
KX_INLINE typename T::V VectorTops(typename T::V v, const typename T::V* value, const typename T::V* fold) {
    if constexpr (kExtent && K > 0)
        return T::Or(T::ZeroOrHigh(v), ProbeTops<T, K>(v, value, fold));
    else if constexpr (kExtent)
        return T::ZeroOrHigh(v);
    else
        return ProbeTops<T, K>(v, value, fold);
}

// The K probes, a byte in each lane.
template <class T, size_t K>
struct Splats {
    typename T::V value[K + 1];
    typename T::V fold[K + 1];

    KX_INLINE explicit Splats(const Probe* probes) {
        for (size_t k = 0; k < K; ++k) {
            value[k] = T::Splat(probes[k].value);
            fold[k] = T::Splat(probes[k].fold);
        }
    }
};

// VectorTops of the block at q, gathered into one vector.
template <class T, size_t K, bool kExtent>
KX_INLINE typename T::V BlockTops(const uint8_t* q, const Splats<T, K>& probes) {
    using V = typename T::V;
    constexpr size_t kVectors = kBlock / T::kWidth;
    V marks[kVectors];
    for (size_t j = 0; j < kVectors; ++j) {
        const V v = T::Load(q + j * T::kWidth);
        if constexpr (T::kSignedMin) {
            // The signed minimum of the byte (with kExtent: at most 0 when zero or 0x80 or more)
            // and its distances to the probes (0 at a probe's byte, never below 0 for an ASCII one).
            size_t k = 0;
            V least = kExtent ? v : T::Xor(T::Or(v, probes.fold[k++]), probes.value[0]);
            for (; k < K; ++k)
                least = T::Min(least, T::Xor(T::Or(v, probes.fold[k]), probes.value[k]));
            marks[j] = least;
        } else {
            marks[j] = VectorTops<T, K, kExtent>(v, probes.value, probes.fold);
        }
    }
    // Pairwise, so that the vectors' tests do not wait on one another.
    for (size_t step = 1; step < kVectors; step *= 2) {
        for (size_t j = 0; j + step < kVectors; j += 2 * step) {
            if constexpr (T::kSignedMin)
                marks[j] = T::Min(marks[j], marks[j + step]);
            else
                marks[j] = T::Or(marks[j], marks[j + step]);
        }
    }
    if constexpr (T::kSignedMin)
        return T::AtMostZero(marks[0]);
    else
        return marks[0];
}

// Whether p[0, n), shorter than a block but no shorter than a vector of S, holds nothing that
// VectorTops marks: in loads within it, the last ending at n.
template <class S, size_t K, bool kExtent>
KX_INLINE bool QuietShort(const uint8_t* p, size_t n, const Probe* probes) {
    const Splats<S, K> splats(probes);
    typename S::V marks = VectorTops<S, K, kExtent>(S::Load(p + n - S::kWidth), splats.value, splats.fold);
    for (size_t j = 0; j + S::kWidth < n; j += S::kWidth)
        marks = S::Or(marks, VectorTops<S, K, kExtent>(S::Load(p + j), splats.value, splats.fold));
    return !S::AnyTop(marks);
}

// The same for a text of one to seven bytes, loaded as eight of its bytes (some twice).
template <size_t K, bool kExtent>
KX_INLINE bool QuietTiny(const uint8_t* p, size_t n, const Probe* probes) {
    uint64_t v;
    if (n >= 4) {
        uint32_t low, high;
        memcpy(&low, p, 4);
        memcpy(&high, p + n - 4, 4);
        v = low | static_cast<uint64_t>(high) << 32;
    } else {
        const uint64_t three = p[0] | static_cast<uint64_t>(p[n / 2]) << 8 | static_cast<uint64_t>(p[n - 1]) << 16;
        v = three * 0x0001000001000001ULL; // three times over: bytes 0-2, 3-5 and 6-7
    }
    const Splats<Portable, K> splats(probes);
    return !Portable::AnyTop(VectorTops<Portable, K, kExtent>(v, splats.value, splats.fold));
}

// The first block of p at i, i + kBlock, ... within n that holds a byte VectorTops marks; when none
// does, n if the bytes after the last whole block hold none either, else where they start. This is
// where a look spends its time on a plain text: two blocks a step, the rest in one more block's
// load ending at n, or in loads within a text shorter than a block.
template <class T, size_t K, bool kExtent>
KX_INLINE size_t SkipQuiet(const uint8_t* p, size_t i, size_t n, const Probe* probes) {
    using V = typename T::V;
    const Splats<T, K> splats(probes);
    for (; i + 2 * kBlock <= n; i += 2 * kBlock) {
        const V first = BlockTops<T, K, kExtent>(p + i, splats);
        const V second = BlockTops<T, K, kExtent>(p + i + kBlock, splats);
        if (T::AnyTop(T::Or(first, second)))
            return T::AnyTop(first) ? i : i + kBlock;
    }
    if (i + kBlock <= n) {
        if (T::AnyTop(BlockTops<T, K, kExtent>(p + i, splats)))
            return i;
        i += kBlock;
    }
    if (i == n)
        return n;
    bool quiet; // the rest, [i, n): those of its block's bytes seen already hold nothing
    if (n >= kBlock)
        quiet = !T::AnyTop(BlockTops<T, K, kExtent>(p + n - kBlock, splats));
    else if (n >= T::Narrow::kWidth)
        quiet = QuietShort<typename T::Narrow, K, kExtent>(p, n, probes);
    else if (n >= Portable::kWidth)
        quiet = QuietShort<Portable, K, kExtent>(p, n, probes);
    else
        quiet = QuietTiny<K, kExtent>(p, n, probes);
    return quiet ? n : i;
}

template <class T>
KX_INLINE size_t SkipQuiet(size_t nProbes, bool extent, const uint8_t* p, size_t i, size_t n, const Probe* probes) {
    if (extent) {
        switch (nProbes) {
        case 0: return SkipQuiet<T, 0, true>(p, i, n, probes);
        case 1: return SkipQuiet<T, 1, true>(p, i, n, probes);
        case 2: return SkipQuiet<T, 2, true>(p, i, n, probes);
        case 3: return SkipQuiet<T, 3, true>(p, i, n, probes);
        default: return SkipQuiet<T, 4, true>(p, i, n, probes);
        }
    }
    switch (nProbes) {
    case 1: return SkipQuiet<T, 1, false>(p, i, n, probes);
    case 2: return SkipQuiet<T, 2, false>(p, i, n, probes);
    case 3: return SkipQuiet<T, 3, false>(p, i, n, probes);
    default: return SkipQuiet<T, 4, false>(p, i, n, probes);
    }
}

// Where a block's bytes are one byte (either case, as a probe says), a bit a byte: bit j for the
// block's byte j.
template <class T>
KX_INLINE uint64_t BlockMask(const uint8_t* block, Probe probe) {
    const typename T::V value = T::Splat(probe.value), fold = T::Splat(probe.fold);
    uint64_t mask = 0;
    for (size_t j = 0; j < kBlock; j += T::kWidth)
        mask |= static_cast<uint64_t>(T::Tops(T::Eq(T::Or(T::Load(block + j), fold), value))) << j;
    return mask;
}

// The same for a text p[0, n) shorter than a block, a byte at a time.
inline uint64_t ShortMask(const uint8_t* p, size_t n, Probe probe) {
    uint64_t mask = 0;
    for (size_t j = 0; j < n; ++j)
        mask |= static_cast<uint64_t>((p[j] | probe.fold) == probe.value) << j;
    return mask;
}

// Where the zero bytes and those of 0x80 or more of a block stand.
struct ExtentMasks {
    uint64_t zeros = 0;
    uint64_t highs = 0;
};

template <class T>
KX_INLINE ExtentMasks BlockExtent(const uint8_t* block) {
    ExtentMasks m;
    for (size_t j = 0; j < kBlock; j += T::kWidth) {
        const typename T::V v = T::Load(block + j);
        m.zeros |= static_cast<uint64_t>(T::Tops(T::Eq(v, T::Splat(0)))) << j;
        m.highs |= static_cast<uint64_t>(T::Tops(v)) << j;
    }
    return m;
}

inline ExtentMasks ShortExtent(const uint8_t* p, size_t n) {
    ExtentMasks m;
    for (size_t j = 0; j < n; ++j) {
        m.zeros |= static_cast<uint64_t>(p[j] == 0) << j;
        m.highs |= static_cast<uint64_t>(p[j] >= 0x80) << j;
    }
    return m;
}

// Whether the word of s stands in p[0, n) with its probe's byte at p[at].
bool Matches(const WordSet::Slot& s, const uint8_t* p, size_t n, size_t at) {
    const size_t m = s.needle.size();
    if (at < s.rare || m > n - (at - s.rare))
        return false;
    const uint8_t* window = p + at - s.rare;
    const uint8_t* needle = reinterpret_cast<const uint8_t*>(s.needle.data());
    for (size_t k = 0; k < m; ++k)
        if (WordSearcher::Fold(window[k]) != needle[k])
            return false;
    return true;
}

// One pass over p[0, n) for the words of g (null: none) that could improve on r.word, and with
// extent, for the text's end (at its first zero byte when terminated) and whether it is ASCII. In a
// block that holds a probe's byte, each of its words is compared where the byte beside its rare one
// stands beside it too; in a terminated text a comparison stops at the zero byte by itself, the
// words holding one aside.
template <class T>
KX_INLINE void Pass(const uint8_t* p, size_t n, bool terminated, bool extent, const Group* g, WordSet::Result& r) {
    bool words = g != nullptr && g->firstIndex < r.word;
    const Probe* probes = g != nullptr ? g->probes : nullptr;
    size_t i = 0;
    while (i < n) {
        if (!words && !(extent && r.bAscii)) {
            // At most the end is left to find: no probe, no ASCII test.
            if (extent && terminated) {
                const void* zero = memchr(p + i, 0, n - i);
                if (zero != nullptr) {
                    r.length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
                    return;
                }
            }
            break;
        }
        i = SkipQuiet<T>(words ? g->nProbes : 0, extent, p, i, n, probes);
        if (i >= n)
            break;
        // A whole block; or the last, partial one: read as the last kBlock bytes of the text, or a
        // text shorter than that whole.
        size_t base = i;
        uint64_t text = ~0ULL; // the bits of the bytes not seen yet
        const bool whole = n >= kBlock;
        if (i + kBlock > n) {
            if (whole) {
                base = n - kBlock;
                text <<= i - base;
            } else {
                base = 0;
                text = ((1ULL << n) - 1) & (text << i);
            }
        }
        const uint8_t* block = p + base;
        uint64_t zeros = 0;
        if (extent) {
            const ExtentMasks m = whole ? BlockExtent<T>(block) : ShortExtent(p, n);
            zeros = terminated ? m.zeros & text : 0;
            if (zeros != 0)
                text &= (zeros & (0 - zeros)) - 1; // the bytes before the first zero
            if ((m.highs & text) != 0) {
                r.bAscii = false;
                words = false;
            }
        }
        for (size_t k = 0; words && k < g->nProbes; ++k) {
            const uint64_t hits = (whole ? BlockMask<T>(block, probes[k]) : ShortMask(p, n, probes[k])) & text;
            if (hits == 0)
                continue;
            for (const WordSet::Slot& s : g->slots[k]) {
                if (s.index >= r.word)
                    break;
                if (terminated && s.bZero)
                    continue;
                uint64_t at = hits;
                if (s.pairOffset != 0) {
                    // The neighbour of a block's first or last byte stands in another block.
                    const uint64_t pair = whole ? BlockMask<T>(block, s.pair) : ShortMask(p, n, s.pair);
                    at &= s.pairOffset > 0 ? (pair >> 1) | (1ULL << 63) : (pair << 1) | 1;
                }
                for (; at != 0; at &= at - 1) {
                    if (Matches(s, p, n, base + static_cast<size_t>(__builtin_ctzll(at)))) {
                        r.word = s.index;
                        break;
                    }
                }
            }
            words = g->firstIndex < r.word;
        }
        if (zeros != 0) {
            r.length = base + static_cast<size_t>(__builtin_ctzll(zeros));
            return;
        }
        i = base + kBlock;
    }
    if (extent)
        r.length = n;
}

template <class T>
KX_INLINE void LookWith(const uint8_t* p, size_t n, bool terminated, const std::vector<Group>& groups,
                        WordSet::Result& r) {
    Pass<T>(p, n, terminated, true, groups.empty() ? nullptr : &groups[0], r);
    for (size_t g = 1; g < groups.size() && r.bAscii; ++g)
        Pass<T>(p, r.length, terminated, false, &groups[g], r);
}

void LookPortable(const uint8_t* p, size_t n, bool terminated, const std::vector<Group>& groups, WordSet::Result& r) {
    LookWith<Portable>(p, n, terminated, groups, r);
}

#if defined(KX_WORDSET_X86)
KX_SSE2 void LookSse2(const uint8_t* p, size_t n, bool terminated, const std::vector<Group>& groups,
                      WordSet::Result& r) {
    LookWith<Sse2>(p, n, terminated, groups, r);
}

KX_AVX2 void LookAvx2(const uint8_t* p, size_t n, bool terminated, const std::vector<Group>& groups,
                      WordSet::Result& r) {
    LookWith<Avx2>(p, n, terminated, groups, r);
}
#endif

} // namespace

WordSet::Width WordSet::Widest() {
#if defined(KX_WORDSET_X86)
    static const Width widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2")   ? Width::Avx2
               : __builtin_cpu_supports("sse2") ? Width::Sse2
                                                : Width::Portable;
    }();
    return widest;
#else
    return Width::Portable;
#endif
}

WordSet::WordSet(const std::vector<const WordSearcher*>& words) {
    // The probes in the order of their first words: a pass's words come early in the rules, and a
    // later pass is spared once an earlier one found a word before all of its own.
    std::vector<Probe> probes;
    for (size_t index = 0; index < words.size(); ++index) {
        const std::string& needle = words[index]->Needle();
        bool ascii = !needle.empty();
        for (char c : needle)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii)
            continue; // never in an ASCII text
        const size_t rare = words[index]->RareIndex();
        const Probe probe = ProbeOf(static_cast<uint8_t>(needle[rare]));
        size_t at = 0;
        while (at < probes.size() && probes[at].value != probe.value)
            ++at;
        if (at == probes.size()) {
            probes.push_back(probe);
            if (at % kProbesAPass == 0)
                m_groups.emplace_back();
            Group& g = m_groups.back();
            g.probes[g.nProbes++] = probe;
        }
        Group& g = m_groups[at / kProbesAPass];
        Slot slot{needle, rare, index, memchr(needle.data(), 0, needle.size()) != nullptr, 0, Probe{0, 0}};
        if (needle.size() > 1) {
            slot.pairOffset = rare + 1 < needle.size() ? 1 : -1;
            slot.pair = ProbeOf(static_cast<uint8_t>(needle[rare + slot.pairOffset]));
        }
        g.slots[at % kProbesAPass].push_back(slot);
        if (g.firstIndex == kNone)
            g.firstIndex = index;
    }
}

WordSet::Result WordSet::Look(const char* text, size_t limit, bool terminated, Width width) const {
    Result r;
    if (text == nullptr || limit == 0)
        return r;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    switch (width) {
#if defined(KX_WORDSET_X86)
    case Width::Avx2: LookAvx2(p, limit, terminated, m_groups, r); break;
    case Width::Sse2: LookSse2(p, limit, terminated, m_groups, r); break;
#endif
    default: LookPortable(p, limit, terminated, m_groups, r); break;
    }
    return r;
}
