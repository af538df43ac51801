// The linux build: every rule from ICU.
#include "TextFolder.h"

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <memory>

namespace {

// Clean tests these controls on their own because they are not default ignorable code points.
bool IsC1(UChar32 c) { return c >= 0x80 && c <= 0x9f; }

// Mn and Me only: spacing marks (Mc) survive Decompose even without keepMarks, though IsMark
// counts them.
bool IsNonSpacingMark(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

struct Normalizers {
    const icu::Normalizer2* nfkcCasefold = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    USpoofChecker* spoof = nullptr; // read-only once made: getSkeleton is thread-safe on it
};

// Made on the first call, while other first callers wait. The normalizers are ICU's singletons and
// must not be deleted.
const Normalizers& Icu() {
    static const Normalizers normalizers = [] {
        Normalizers n;
        UErrorCode status = U_ZERO_ERROR;
        n.nfkcCasefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
        n.nfd = icu::Normalizer2::getNFDInstance(status);
        n.spoof = uspoof_open(&status);
        return n;
    }();
    return normalizers;
}

// text's code points that keep(c) accepts, appended to out.
template <typename Keep>
void Filter(const char16_t* text, int32_t length, std::u16string& out, Keep keep) {
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one or two units, so start to i is a whole code point: for a letter then an
        // emoji, i goes 0, 1, 3.
        U16_NEXT(text, i, length, c);
        if (keep(c))
            out.append(text + start, static_cast<size_t>(i - start));
    }
}

// NFD of source without the marks when they are not kept, replacing out.
void Decompose(const icu::UnicodeString& source, bool keepMarks, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    // Comes before the filter because é as one code point is a letter; only split into e and
    // U+0301 can it lose its mark.
    icu::UnicodeString decomposed = Icu().nfd->normalize(source, status);
    out.clear();
    Filter(reinterpret_cast<const char16_t*>(decomposed.getBuffer()), decomposed.length(), out,
           [&](UChar32 c) { return keepMarks || !IsNonSpacingMark(c); });
}

} // namespace

bool TextFolder::IsMark(char32_t c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

void TextFolder::Clean(std::u16string_view text, std::u16string& out) {
    // Cleared before text is read, so text must not be a view of out.
    out.clear();
    Filter(text.data(), static_cast<int32_t>(text.size()), out,
           [](UChar32 c) { return !IsC1(c) && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT); });
}

void TextFolder::Fold(std::u16string_view text, bool keepMarks, std::u16string& out) {
    // The C1 controls go first: left in, they would keep marks on either side apart.
    std::u16string cleaned;
    Clean(text, cleaned);
    UErrorCode status = U_ZERO_ERROR;
    // Aliases cleaned's buffer without a copy, so cleaned must outlive it unchanged.
    const icu::UnicodeString source(false, cleaned.data(), static_cast<int32_t>(cleaned.size()));
    // É folds to é, splits into e and U+0301, and without keepMarks ends as e.
    Decompose(Icu().nfkcCasefold->normalize(source, status), keepMarks, out);
}

void TextFolder::Skeleton(std::u16string_view folded, bool keepMarks, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = static_cast<int32_t>(folded.size());
    std::u16string skeleton(folded.size() * 2 + 16, u'\0');
    int32_t written = uspoof_getSkeleton(Icu().spoof, 0, folded.data(), length, skeleton.data(),
                                         static_cast<int32_t>(skeleton.size()), &status);
    // ICU has returned the length it needs, so the retry fits exactly. A status still holding the
    // error would make it return at once.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        skeleton.resize(static_cast<size_t>(written));
        written = uspoof_getSkeleton(Icu().spoof, 0, folded.data(), length, skeleton.data(), written, &status);
    }
    // Any other error hands back folded unchanged.
    if (U_FAILURE(status)) {
        out.assign(folded);
        return;
    }
    skeleton.resize(static_cast<size_t>(written));
    // A prototype can bring marks of its own.
    Decompose(icu::UnicodeString(false, skeleton.data(), written), keepMarks, out);
}

// Stops at the first right-to-left letter or directional control; an empty line gives false.
bool TextFolder::NeedsVisualOrder(std::u16string_view line) {
    const int32_t length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U16_NEXT(line.data(), i, length, c);
        switch (u_charDirection(c)) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE: return true;
        default: break;
        }
    }
    return false;
}

void TextFolder::VisualOrder(std::u16string_view line, std::u16string& out) {
    // This is the result an early return leaves, and it sizes out for the reordering.
    out.assign(line);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), &ubidi_close);
    const int32_t length = static_cast<int32_t>(line.size());
    // Left-to-right whatever the first letter. bidi keeps a pointer to line, not a copy, so line
    // must not view out.
    ubidi_setPara(bidi.get(), line.data(), length, UBIDI_LTR, nullptr, &status);
    if (U_FAILURE(status))
        return;
    // In a reversed run each mark stays behind its base. Having no room for a terminator is only a
    // warning, which U_SUCCESS accepts.
    const int32_t written = ubidi_writeReordered(bidi.get(), out.data(), length, UBIDI_KEEP_BASE_COMBINING, &status);
    if (U_SUCCESS(status))
        out.resize(static_cast<size_t>(written));
    else
        out.assign(line);
}
