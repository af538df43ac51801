// The folding rules of TextFolder as tables generated from ICU's data (FoldTables.inc, written by
// tools/FoldTableGenerator; a test checks that it is current), for a build without ICU: the
// win32 build, which leaves the ordering of marks (NFD) to the system. The tables hold what the
// system does not give the same way: the default-ignorable code points, the marks, what each
// code point folds to (ICU maps each one before it orders the marks, where the system's NFKD
// would order them first), the skeleton prototypes, the right-to-left letters and bidi controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FoldTables {
public:
    // The system's NFD of in, replacing out (NormalizeString on Windows).
    using Normalize = void (*)(std::u16string_view in, std::u16string& out);

    struct Range {
        char32_t first;
        char32_t last;
    };
    struct MarkRange {
        char32_t first;
        char32_t last;
        bool bNonSpacing; // Mn or Me (removed when marks are not kept); else Mc
    };
    struct Mapping {
        char32_t from;
        uint32_t offset; // into the mapping's pool of code points
        uint32_t length;
    };

    // TextFolder's Clean, Fold, Skeleton and NeedsVisualOrder, from the tables and normalize.
    static void Clean(std::u16string_view text, std::u16string& out);
    static void Fold(std::u16string_view text, bool keepMarks, Normalize normalize, std::u16string& out);
    static void Skeleton(std::u16string_view folded, bool keepMarks, Normalize normalize, std::u16string& out);
    static bool NeedsVisualOrder(std::u16string_view line);

    static bool IsIgnorable(char32_t c); // default-ignorable or a C1 control
    static bool IsMark(char32_t c);      // Mn, Mc or Me
    static bool IsNonSpacingMark(char32_t c);
};
