// The block words that a plain ASCII text can hold (those whose folding is all ASCII), looked for
// together in the same look at the text that finds its end and tells whether it is ASCII. Each word
// is looked for through its rarest byte (WordSearcher's): one pass over the text looks for up to
// four such bytes in either case at once, many bytes a step; in a block of the text where one
// stands, a word is compared only where the byte beside its rare one stands beside it too. More
// distinct bytes take one further pass for each four, over an ASCII text only. Immutable once
// built; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WordSearcher.h"

class WordSet {
public:
    static constexpr size_t kNone = SIZE_MAX;

    // How many bytes a step a look takes, by what this build and this processor allow.
    enum class Width { Portable, Sse2, Avx2 };
    // The widest this processor allows, which a set looks with unless told.
    static Width Widest();

    struct Result {
        size_t length = 0;  // up to the first zero byte (terminated texts) or the limit
        bool bAscii = true; // every byte of the length below 0x80
        // The index of the first word (in the order given) that occurs in the text, as
        // WordSearcher::FoundIn would find it, or kNone; looked for only when bAscii.
        size_t word = kNone;
    };

    // No words: a look finds the extent only.
    WordSet() = default;
    // words: in the order of the rules, none null; they need not outlive the set.
    explicit WordSet(const std::vector<const WordSearcher*>& words);

    // text: limit bytes that may all be read, or null when limit is 0. terminated: the text ends at
    // its first zero byte if that comes before limit. width: no wider than Widest(). Allocates
    // nothing.
    Result Look(const char* text, size_t limit, bool terminated, Width width) const;
    Result Look(const char* text, size_t limit, bool terminated) const {
        return Look(text, limit, terminated, m_width);
    }

    // A byte looked for: the text's bytes b with (b | fold) == value, fold 0x20 for a letter (both
    // cases) and 0 for any other byte.
    struct Probe {
        uint8_t value;
        uint8_t fold;
    };
    // One word as a look compares it.
    struct Slot {
        std::string needle; // ASCII lower case
        size_t rare;        // where the probe's byte stands in needle
        size_t index;       // in the order given
        bool bZero;         // holds a zero byte: never in a terminated text
        // Where the byte beside the rare one stands (+1 or -1; 0 for a word of one byte), and that
        // byte: a cheap second test of a place.
        int pairOffset;
        Probe pair;
    };
    static constexpr size_t kProbesAPass = 4;
    // The bytes one pass looks for, and for each the words it stands for, in the order given.
    struct Group {
        size_t nProbes = 0;
        Probe probes[kProbesAPass] = {};
        std::vector<Slot> slots[kProbesAPass];
        size_t firstIndex = kNone; // the lowest index of its words
    };

private:
    std::vector<Group> m_groups; // by their first words
    Width m_width = Widest();
};
