// The spellings that a person reads as a blocked word, and texts that must pass: one table for the
// policy's unit tests and for kxhost with the real module, on both builds alike.
#pragma once

#include <string>
#include <vector>

// How kxhost runs for a case: each set of settings is one kxhost.
enum : unsigned { kFoldDefault = 0, kFoldKeepMarks = 1, kFoldConfusables = 2, kFoldShiftJis = 4 };

// The words of every case: "block" and "modem" ASCII, "strasse" folded from "straße", "café"
// with its accent (which counts only with --keep-marks).
inline const std::vector<std::string>& FoldingWords() {
    static const std::vector<std::string> words = {"block", "modem",
                                                   "STRA\xc3\x9f"
                                                   "E",
                                                   "caf\xc3\xa9"};
    return words;
}

struct FoldingCase {
    std::string name;
    std::string text; // the bytes as the sender's client sends them
    bool block;
    unsigned settings;
};

inline std::string Utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

inline std::string Utf8(std::initializer_list<char32_t> codePoints) {
    std::string out;
    for (char32_t c : codePoints)
        out += Utf8(c);
    return out;
}

// Characters that a reader does not see, beyond the soft hyphen and the zero-width ones: each
// hides nothing inside "block", written as itself (and, through the module, as a reference).
inline const std::vector<char32_t>& InvisibleCharacters() {
    static const std::vector<char32_t> characters = {
        0x061c,  0x115f,  0x1160,  0x3164,  0xffa0,  0x17b4,  0x180b,  0x180f,  0x2065, 0xe0020,
        0xe0041, 0xe007f, 0xe0100, 0xe01ef, 0x1d173, 0x1d17a, 0x1bca0, 0x1bca3, 0x0080, 0x009f,
    };
    return characters;
}

inline std::string Hex(char32_t c) {
    const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 20; shift >= 0; shift -= 4)
        if ((c >> shift) != 0 || shift < 16)
            out += digits[(c >> shift) & 0xf];
    return out;
}

inline std::vector<FoldingCase> FoldingCases() {
    std::vector<FoldingCase> cases;
    for (char32_t c : InvisibleCharacters())
        cases.push_back({"Invisible" + Hex(c), "bl" + Utf8(c) + "ock", true, kFoldDefault});
    const FoldingCase fixed[] = {
        {"AsciiCase", "a BlOcK here", true, kFoldDefault},
        {"Fullwidth", Utf8({0xff42, 0xff4c, 0xff4f, 0xff43, 0xff4b}), true, kFoldDefault},
        {"MathBold", Utf8({0x1d41b, 0x1d425, 0x1d428, 0x1d41c, 0x1d424}), true, kFoldDefault},
        {"MathBoldCapitals", Utf8({0x1d401, 0x1d40b, 0x1d40e, 0x1d402, 0x1d40a}), true, kFoldDefault},
        {"DoubleStruck", Utf8({0x1d553, 0x1d55d, 0x1d560, 0x1d554, 0x1d55c}), true, kFoldDefault},
        {"Circled", Utf8({0x24d1, 0x24db, 0x24de, 0x24d2, 0x24da}), true, kFoldDefault},
        {"Squared", Utf8({0x1f131, 0x1f13b, 0x1f13e, 0x1f132, 0x1f13a}), true, kFoldDefault},
        {"StrokeOverEveryLetter", Utf8({'b', 0x336, 'l', 0x336, 'o', 0x336, 'c', 0x336, 'k', 0x336}), true,
         kFoldDefault},
        {"Umlaut",
         "bl\xc3\xb6"
         "ckme",
         true, kFoldDefault},
        {"UmlautDecomposed", Utf8({'b', 'l', 'o', 0x308, 'c', 'k'}), true, kFoldDefault},
        {"EnclosingCircle", Utf8({'b', 0x20dd, 'l', 'o', 'c', 'k'}), true, kFoldDefault},
        {"MarksAndInvisiblesTogether",
         Utf8({0xff22, 0x301, 0xe0020, 'L', 0x180b, 0x1d428, 0x302, 0x115f, 'c', 0x200b, 'K'}), true, kFoldDefault},
        {"FullCaseFolding",
         "Stra\xc3\x9f"
         "e",
         true, kFoldDefault},
        {"RightToLeftOverride", Utf8({0x202e}) + "kcolb", true, kFoldDefault},
        {"RightToLeftOverrideInASentence", "see " + Utf8({0x202e}) + "kcolb" + Utf8({0x202c}) + " now", true,
         kFoldDefault},
        {"RightToLeftIsolateOfReorderedPieces",
         Utf8({0x2067, 0x2066, 'c', 'k', 0x2069, 0x2066, 'l', 'o', 0x2069, 0x2066, 'b', 0x2069, 0x2069}), true,
         kFoldDefault},
        {"OverrideOfStyledLetters", Utf8({0x202e, 0xff4b, 0xff43, 0xff4f, 0xff4c, 0xff42}), true, kFoldDefault},
        {"Latin1Text",
         "bl\xf6"
         "ck",
         true, kFoldDefault},
        {"Latin1SoftHyphen",
         "blo\xad"
         "ck",
         true, kFoldDefault},
        {"ShiftJisFullwidth", "\x82\x82\x82\x8c\x82\x8f\x82\x83\x82\x8b", true, kFoldShiftJis},
        {"CyrillicO", Utf8({'b', 'l', 0x43e, 'c', 'k'}), true, kFoldConfusables},
        {"SmallCapitals", Utf8({'b', 'l', 0x1d0f, 0x1d04, 'k'}), true, kFoldConfusables}, // small capital K is no k
        {"ModernReadsAsModem", "modern times", true, kFoldConfusables},
        {"AccentedWordWithMarksKept", "un caf\xc3\xa9 noir", true, kFoldKeepMarks},
        {"AccentedWordDecomposedWithMarksKept", Utf8({'c', 'a', 'f', 'e', 0x301}), true, kFoldKeepMarks},

        // Texts that must pass.
        {"PlainInnocent", "a bloc kept apart", false, kFoldDefault},
        {"ModernIsNotModem", "modern times", false, kFoldDefault},
        {"CyrillicOWithoutConfusables", Utf8({'b', 'l', 0x43e, 'c', 'k'}), false, kFoldDefault},
        {"UnaccentedWordWithMarksKept", "un cafe noir", false, kFoldKeepMarks},
        {"OtherAccentWithMarksKept", "un caf\xc3\xa8 noir", false, kFoldKeepMarks},
        {"UmlautWithMarksKept",
         "bl\xc3\xb6"
         "ck",
         false, kFoldKeepMarks},
        {"Hebrew", Utf8({0x5e9, 0x5dc, 0x5d5, 0x5dd, ' ', 0x5e2, 0x5d5, 0x5dc, 0x5dd}), false, kFoldDefault},
        {"ArabicAndLatin", Utf8({0x645, 0x631, 0x62d, 0x628, 0x627}) + " hello " + Utf8({0x202e}) + "olleh", false,
         kFoldDefault},
        {"ReversedWordWithoutControls", "kcolb", false, kFoldDefault},
        // An isolate keeps Latin letters in their order: the reader is shown "kcolb".
        {"RightToLeftIsolateOfAReversedWord", Utf8({0x2067}) + "kcolb", false, kFoldDefault},
        {"VisibleHyphenInside", "blo" + Utf8({0x2010}) + "ck", false, kFoldDefault},
        {"ShiftJisInnocent", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd", false, kFoldShiftJis},
    };
    cases.insert(cases.end(), std::begin(fixed), std::end(fixed));
    return cases;
}
