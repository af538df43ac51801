// CYmsgMarkup: the formatting that messenger clients put into message text, and how to take it out.
// Every operation here is linear in the text: a message made of nothing but codes costs no more to
// clean than any other message of its size.
#pragma once

#include <cstddef>
#include <string>

// The bold, italic and underline codes (ESC is 0x1B), in the order in which they are tried, with
// the log lines written when one is found and after it was erased (one %s: the text then).
struct YmsgFormattingCode {
    const char* bytes;
    const char* foundLine;
    const char* erasedLine;
};
extern const YmsgFormattingCode kYmsgFormattingCodes[6];

class CYmsgMarkup {
public:
    // Erases, again and again, the first "<font" (exact case) through the first ">" after it, until
    // there is none or no ">" follows it; a "<font" that an erasure joins together is erased too.
    static std::string RemoveFontTags(std::string text);
    // Erases every formatting code of the table, also codes that an erasure joins together. The
    // result does not depend on the order of erasures: no two codes can overlap.
    static std::string RemoveCodes(std::string text);
    // What a reader is shown of text already cleaned of the codes above: every ESC "[" ... "m" code
    // (colours, links, any other), the tags font, fade, alt, b, i, u, s and their closing forms in
    // any letter case, and invisible control bytes (all below 0x20 but tab, line feed and carriage
    // return, and 0x7F) are taken out; numeric character references (with or without their ";")
    // and &amp; &lt; &gt; &quot; &apos; (and the HTML names of invisible characters, such as
    // &shy;) are decoded (UTF-8). One pass from left to right, as a
    // reader renders: what an erasure joins together is not read again. legacyReferences: &amp &lt
    // &gt &quot &shy &nbsp count without their ";" too, as an HTML renderer reads them.
    static std::string ReaderText(const std::string& text, bool legacyReferences = false);
    // True when text[0, n) holds nothing the three operations above act on, nor a zero byte: no
    // ESC, "<", "&", control byte or 0x7F. Then a reader is shown exactly these bytes.
    static bool IsPlain(const char* text, size_t n);
    // True when text[0, n) is well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
    static bool IsUtf8(const char* text, size_t n);
    // text[0, n) read as Latin-1, in UTF-8: what a peer shows of a text that is no UTF-8 (a message
    // without the UTF-8 mark is in the sender's code page), so "caf\xE9" meets a blocked "café".
    static std::string Latin1ToUtf8(const char* text, size_t n);
};
