// CYmsgMarkup: the prescribed clean-up of message text (font tags, then the bold, italic and
// underline codes), and the test for text that holds no markup at all. Every operation is linear
// in the text: a message made of nothing but codes costs no more to clean than any other message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // index, when given, receives for every byte of the result its position in text.
    static std::string RemoveFontTags(std::string_view text, std::vector<uint32_t>* index = nullptr);
    // Erases every formatting code of the table, also codes that an erasure joins together. The
    // result does not depend on the order of erasures: no two codes can overlap. index as above.
    static std::string RemoveCodes(std::string_view text, std::vector<uint32_t>* index = nullptr);
    // RemoveFontTags, then RemoveCodes; index as above, in positions of text.
    static std::string Clean(std::string_view text, std::vector<uint32_t>* index = nullptr);
    // True when text[0, n) holds no byte that markup or a reader acts on: no ESC, "<", "&", control
    // byte but tab, line feed and CR, 0x7F or zero byte. Then every reader shows exactly these bytes.
    static bool IsPlain(const char* text, size_t n);
    // Where the run of such bytes that starts at `from` ends (n at most).
    static size_t PlainRunEnd(const char* text, size_t from, size_t n);
};
