// How the policy reads a text as a person does, so that a word matches however it is spelt:
// the folding (NFKC case folding; default-ignorable code points and the C1 controls removed; then
// decomposed, combining marks removed unless kept), the UTS #39 skeleton of a folding, and the
// visual order of a line that holds right-to-left text or bidi controls. The linux build asks
// ICU; the win32 build asks the system for the decompositions and the bidi runs, and tables
// generated from ICU's data (FoldTables) for the rest: both give the same answers. Every call is
// linear in its input and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TextFolder {
public:
    // Whether text[0, length) is valid UTF-8 (no overlong forms, surrogates or values past
    // U+10FFFF); when it is, its UTF-16 form replaces out.
    static bool FromUtf8(const char* text, size_t length, std::u16string& out);
    // out (cleared first) gets text in UTF-8; unpaired surrogates become U+FFFD.
    static void ToUtf8(std::u16string_view text, std::string& out);

    // The folding of text, replacing out. A folding is decomposed (NFD): two texts read alike
    // exactly when their foldings are equal. keepMarks keeps the combining marks (accents).
    static void Fold(std::u16string_view text, bool keepMarks, std::u16string& out);
    // The skeleton of a folding (UTS #39: letters that look alike share one), itself a folding
    // under keepMarks; replaces out.
    static void Skeleton(std::u16string_view folded, bool keepMarks, std::u16string& out);
    // text without default-ignorable code points and C1 controls, case and marks as written (the
    // reading that patterns see); replaces out.
    static void Clean(std::u16string_view text, std::u16string& out);

    // Whether a line holds a right-to-left letter or a bidi control, so that its visual order
    // can differ from the order of its characters.
    static bool NeedsVisualOrder(std::u16string_view line);
    // The line's characters in the order a reader is shown them, left to right (a left-to-right
    // paragraph; a combining mark stays behind its base), replacing out.
    static void VisualOrder(std::u16string_view line, std::u16string& out);

    // Whether utf8[0, length) starts with a combining mark: under keepMarks a word that ends
    // before one is not the word a reader sees ("cafe" in "café").
    static bool StartsWithMark(const char* utf8, size_t length);

private:
    // General category Mn, Mc or Me.
    static bool IsMark(char32_t c);
};
