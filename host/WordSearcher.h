// One block word, prepared once for fast searching: its folding in UTF-8 (TextFolder), its
// rarest byte chosen to look for first. A text is searched as it is given, ASCII case ignored, so
// a plain ASCII text needs no folded copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WordSearcher {
public:
    // folded: the word's folding in UTF-8. markBoundary: a match followed by a combining mark
    // does not count (the folding kept the marks, and the text's last letter carries one).
    WordSearcher(const std::string& folded, bool markBoundary);

    bool Empty() const { return m_needle.empty(); }
    // Whether the word occurs in text[0, length), ignoring ASCII case. text may be null when
    // length is 0. Allocates nothing.
    bool FoundIn(const char* text, size_t length) const;

    // The folding as compared: ASCII lower case. Not empty unless Empty().
    const std::string& Needle() const { return m_needle; }
    // Where in Needle() the byte looked for first stands.
    size_t RareIndex() const { return m_nRare; }

    // ASCII lower case of c; every other byte unchanged.
    static unsigned char Fold(unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }

private:
    std::string m_needle; // ASCII lower case
    size_t m_nRare;       // index of the needle's rarest byte, the one looked for first
    bool m_bMarkBoundary;
};
