// One block word, prepared once for fast searching: folded to ASCII lower case, with the
// invisible characters removed, its rarest byte chosen to look for first; a text is searched as
// it is, without a folded copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WordSearcher {
public:
    // word: bytes as typed (UTF-8 usually). Empty() afterwards when nothing was left of it.
    explicit WordSearcher(const std::string& word);

    bool Empty() const { return m_needle.empty(); }
    // Whether the prepared word occurs in text[0, length), ignoring ASCII case. The text must
    // already be free of invisible characters (see StripInvisible). text may be null when length
    // is 0. Allocates nothing.
    bool FoundIn(const char* text, size_t length) const;

    // ASCII lower case of c; every other byte unchanged.
    static unsigned char Fold(unsigned char c);
    // Whether text[0, length) holds a character a reader does not see inside a word: in UTF-8
    // U+00AD, U+034F, U+180E, U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069,
    // U+FE00-U+FE0F, U+FEFF, or a lone 0xAD byte (the soft hyphen of the Latin code pages).
    static bool HasInvisible(const char* text, size_t length);
    // text without those characters, appended to out (which is cleared first).
    static void StripInvisible(const char* text, size_t length, std::string& out);

private:
    std::string m_needle; // folded, invisible characters removed
    size_t m_nRare;       // index of the needle's rarest byte, the one looked for first
};
