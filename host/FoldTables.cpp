#include "FoldTables.h"

#include <algorithm>
#include <iterator>

namespace {

#include "FoldTables.inc"

template <typename Entry, size_t N>
const Entry* RangeOf(const Entry (&ranges)[N], char32_t c) {
    const Entry* end = ranges + N;
    const Entry* it = std::upper_bound(ranges, end, c, [](char32_t v, const Entry& r) { return v < r.first; });
    if (it == ranges)
        return nullptr;
    --it;
    return c <= it->last ? it : nullptr;
}

// The mapping of c in table, or null when c maps to itself.
template <size_t N>
const FoldTables::Mapping* MappingOf(const FoldTables::Mapping (&table)[N], char32_t c) {
    const FoldTables::Mapping* end = table + N;
    const FoldTables::Mapping* it =
        std::lower_bound(table, end, c, [](const FoldTables::Mapping& m, char32_t v) { return m.from < v; });
    return it != end && it->from == c ? it : nullptr;
}

// Calls visit with each code point of text.
template <typename Visit>
void EachCodePoint(std::u16string_view text, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        }
        visit(c);
    }
}

void Append(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// text with each code point replaced by its mapping in table (and with hangul, each Hangul
// syllable by its parts), replacing out.
// below: the first code point the table can map.
template <size_t N>
void Map(std::u16string_view text, const FoldTables::Mapping (&table)[N], const char32_t* pool, bool hangul,
         std::u16string& out) {
    out.clear();
    EachCodePoint(text, [&](char32_t c) {
        if (hangul && c >= 0xac00 && c <= 0xd7a3) {
            // A syllable is its leading consonant, vowel and trailing consonant (if any).
            const char32_t index = c - 0xac00;
            Append(out, 0x1100 + index / (21 * 28));
            Append(out, 0x1161 + (index % (21 * 28)) / 28);
            if (index % 28 != 0)
                Append(out, 0x11a7 + index % 28);
            return;
        }
        const FoldTables::Mapping* m = c < table[0].from ? nullptr : MappingOf(table, c);
        if (m == nullptr) {
            Append(out, c);
            return;
        }
        for (uint32_t k = 0; k < m->length; ++k)
            Append(out, pool[m->offset + k]);
    });
}

// The decomposition of mapped, without the marks unless kept, replacing out.
void Decompose(const std::u16string& mapped, bool keepMarks, FoldTables::Normalize normalize, std::u16string& out) {
    std::u16string decomposed;
    normalize(mapped, decomposed);
    out.clear();
    EachCodePoint(decomposed, [&](char32_t c) {
        if (keepMarks || !FoldTables::IsNonSpacingMark(c))
            Append(out, c);
    });
}

} // namespace

bool FoldTables::IsIgnorable(char32_t c) { return c >= 0x80 && RangeOf(kIgnorable, c) != nullptr; }

bool FoldTables::IsMark(char32_t c) { return c >= 0x300 && RangeOf(kMarks, c) != nullptr; }

bool FoldTables::IsNonSpacingMark(char32_t c) {
    const MarkRange* r = c < 0x300 ? nullptr : RangeOf(kMarks, c);
    return r != nullptr && r->bNonSpacing;
}

void FoldTables::Clean(std::u16string_view text, std::u16string& out) {
    out.clear();
    EachCodePoint(text, [&](char32_t c) {
        if (!IsIgnorable(c))
            Append(out, c);
    });
}

void FoldTables::Fold(std::u16string_view text, bool keepMarks, Normalize normalize, std::u16string& out) {
    std::u16string cleaned, mapped;
    Clean(text, cleaned);
    // Each code point mapped where it stands, as ICU maps, before the marks are ordered: a mark
    // that folds to a letter (U+0345 to iota) stays where it was written.
    Map(cleaned, kFold, kFoldPool, true, mapped);
    Decompose(mapped, keepMarks, normalize, out);
}

void FoldTables::Skeleton(std::u16string_view folded, bool keepMarks, Normalize normalize, std::u16string& out) {
    std::u16string mapped;
    Map(folded, kSkeleton, kSkeletonPool, false, mapped);
    Decompose(mapped, keepMarks, normalize, out);
}

bool FoldTables::NeedsVisualOrder(std::u16string_view line) {
    bool found = false;
    EachCodePoint(line, [&](char32_t c) { found = found || (c >= 0x590 && RangeOf(kRightToLeft, c) != nullptr); });
    return found;
}
