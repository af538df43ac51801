// CYmsgReaders: what each known reader of chat text shows of it, as the rows of one table, and a
// bound past which no reader hides more. A reader that is found later is one more row.
//
// Every row hides the codes ESC "[" ... "m" (colours, links, bold and the rest: every client turns
// them into formatting), and drops an ESC "[" that no "m" follows. The rows differ in their tags,
// their references and their control bytes. Every text is read in time linear in its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a reader recognises a tag at a "<".
enum class YmsgTagName : uint8_t {
    Letters,   // an optional "/", ASCII letters, then ">" or a blank (" \t\r\n\f" or "/")
    UpToBlank, // everything up to ">", " " or (opening tags only) "/", in any letter case
    Html,      // as an HTML tokenizer: a letter, "/", "!" or "?" after the "<"
};

// Where a tag ends.
enum class YmsgTagEnd : uint8_t {
    FirstGreater,  // the first ">" after the name
    QuotesSkipped, // the first ">" that no "..." or '...' holds, looked for from the "<" on
    Html,          // as an HTML tokenizer: quotes count in attribute values, a comment ends at "-->"
};

// What becomes of a tag that has no end.
enum class YmsgUnclosedTag : uint8_t {
    Shown,           // its "<" is shown, and a later "<" may still start a tag
    ShownNoMoreTags, // its "<" is shown, and no later "<" starts a tag
    RestHidden,      // nothing after the "<" is shown
};

// The character references a reader decodes.
enum class YmsgReferenceSet : uint8_t {
    None,
    // Numeric ones (";" optional), &amp; &lt; &gt; &quot; &apos; and the names of invisible
    // characters (&shy; &zwnj; &zwj; &ZeroWidthSpace; &NoBreak; &nbsp;), in any letter case.
    Xml,
    // Every name of HTML's list (in its letter case; the few that HTML reads without ";" also
    // bare) and numeric ones as HTML reads them (windows-1252 for 0x80-0x9F, U+FFFD for what names
    // no character).
    Html,
};

struct YmsgReaderRow {
    const char* name;
    bool prescribedFirst; // the prescribed clean-up (CYmsgMarkup::Clean) runs before the rendering
    YmsgTagName tagName;
    YmsgTagEnd tagEnd;
    const char* const* hiddenTags; // lower-case names, closing forms with their "/", null-ended; null: all
    YmsgUnclosedTag unclosed;
    YmsgReferenceSet references;
    bool controlsHidden; // control bytes (but tab, line feed and CR, also decoded ones) are not shown
};

class CYmsgReaders {
public:
    // The known readers. The first is the module's own reading: the text handed to the host first.
    static const YmsgReaderRow kRows[];
    static const size_t kRowCount;

    // What row shows of text.
    static std::string Render(const YmsgReaderRow& row, std::string_view text);
    // The bound: text with every byte that any row hides hidden and every reference that any row
    // decodes decoded.
    static std::string Bound(std::string_view text);
    // True when text holds only markup that every row and the bound read alike (whole codes, font,
    // fade and alt tags whose attributes hold no markup, <b> <i> <u> and their closing forms, "&"
    // that starts no reference): then *shown is what they all show.
    static bool AllAgree(std::string_view text, std::string* shown);
    // What the readers show of a value: first, the first row's text (perhaps empty); others, the
    // distinct other texts of the rows and the bound, none empty nor equal to first. Readers that
    // agree cost one pass and leave others empty.
    static void Readings(std::string_view value, std::string& first, std::vector<std::string>& others);
};
