#include "YmsgReaders.h"

#include <algorithm>
#include <cstring>

#include "YmsgHtmlReferences.h"
#include "YmsgMarkup.h"
#include "YmsgWorkMeter.h"

namespace {

const char kEscape = '\x1b';
const size_t kNone = static_cast<size_t>(-1);
// Longer names are no hidden tag of any row (the longest is "/purple").
const size_t kLongestTagName = 12;

// The module's reading: the tags of the formatting that clients write.
const char* const kModuleTags[] = {"font",  "fade", "alt", "b",  "i",  "u",  "s",    "/font",
                                   "/fade", "/alt", "/b",  "/i", "/u", "/s", nullptr};
// libpurple's YMSG reader: the colour names, the tags it turns into HTML and the ones it drops.
const char* const kLibpurpleTags[] = {"black",  "blue",  "cyan",    "gray",    "green", "pink",    "purple",
                                      "orange", "red",   "yellow",  "/black",  "/blue", "/cyan",   "/gray",
                                      "/green", "/pink", "/purple", "/orange", "/red",  "/yellow", "alt",
                                      "fade",   "snd",   "/alt",    "/fade",   "b",     "i",       "u",
                                      "font",   "/b",    "/i",      "/u",      "/font", nullptr};

} // namespace

const YmsgReaderRow CYmsgReaders::kRows[] = {
    // The prescribed clean-up, then what the module hides of the markup left.
    {"prescribed", true, YmsgTagName::Letters, YmsgTagEnd::FirstGreater, kModuleTags, YmsgUnclosedTag::Shown,
     YmsgReferenceSet::Xml, true},
    // The same reading in one pass over the text as it came: the clean-up's erasures can join what a
    // reader keeps apart ("<" ESC "[1mb word>").
    {"one pass", false, YmsgTagName::Letters, YmsgTagEnd::FirstGreater, kModuleTags, YmsgUnclosedTag::Shown,
     YmsgReferenceSet::Xml, true},
    // libpurple's YMSG client: quotes inside a tag hide a ">", a name ends only at ">", " " or "/",
    // unknown tags and a "<" without an end are text, and it decodes no reference.
    {"libpurple", false, YmsgTagName::UpToBlank, YmsgTagEnd::QuotesSkipped, kLibpurpleTags,
     YmsgUnclosedTag::ShownNoMoreTags, YmsgReferenceSet::None, false},
    // A client that shows messages in an HTML view: every tag and comment is hidden.
    {"html", false, YmsgTagName::Html, YmsgTagEnd::Html, nullptr, YmsgUnclosedTag::RestHidden, YmsgReferenceSet::Html,
     true},
};
const size_t CYmsgReaders::kRowCount = sizeof(kRows) / sizeof(kRows[0]);

namespace {

bool IsInvisibleControl(uint32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '/'; }
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Finds a byte from a position on, remembering where a search already failed: whatever starts at
// or after that point fails at once, so the searches of one pass cost linear time in all.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, char wanted) : m_text(text), m_wanted(wanted), m_missingFrom(text.size()) {}
    size_t Find(size_t from) {
        if (from >= m_missingFrom)
            return kNone;
        const size_t hit = m_text.find(m_wanted, from);
        if (hit == std::string_view::npos) {
            KX_COUNT_WORK(m_text.size() - from);
            m_missingFrom = from;
            return kNone;
        }
        KX_COUNT_WORK(hit - from + 1);
        return hit;
    }

private:
    std::string_view m_text;
    char m_wanted;
    size_t m_missingFrom;
};

// Where a search for ">" that steps over every "..." and '...' run ends, for every start: filled
// right to left on first use, so each search is one look-up however the tags overlap.
class QuoteSkipper {
public:
    explicit QuoteSkipper(std::string_view text) : m_text(text) {}
    size_t Find(size_t from) {
        if (from >= m_text.size())
            return kNone;
        if (m_ends.empty())
            Fill();
        return m_ends[from] == kMissing ? kNone : m_ends[from];
    }

private:
    static constexpr uint32_t kMissing = UINT32_MAX;

    void Fill() {
        const size_t n = m_text.size();
        KX_COUNT_WORK(n + 1);
        m_ends.assign(n + 1, kMissing);
        size_t nextDouble = kNone;
        size_t nextSingle = kNone;
        for (size_t j = n; j-- > 0;) {
            const char c = m_text[j];
            if (c == '>') {
                m_ends[j] = static_cast<uint32_t>(j);
            } else if (c == '"' || c == '\'') {
                size_t& next = c == '"' ? nextDouble : nextSingle;
                m_ends[j] = next == kNone ? kMissing : m_ends[next + 1];
                next = j;
            } else {
                m_ends[j] = m_ends[j + 1];
            }
        }
    }

    std::string_view m_text;
    std::vector<uint32_t> m_ends;
};

// What the rows did to each byte of a value, for the bound.
struct Marks {
    static constexpr uint8_t kHidden = 1;   // some row does not show the byte
    static constexpr uint8_t kConsumed = 2; // the byte is inside a reference that some row decoded
    struct Reference {
        size_t start;
        size_t end;
        std::string text;
    };
    std::vector<uint8_t> bits;
    std::vector<Reference> references;
};

// The references of the Xml set.
struct XmlReference {
    const char* name; // lower case, with its ";"
    size_t length;
    uint32_t value;
};
const XmlReference kXmlReferences[] = {
    {"amp;", 4, '&'},        {"lt;", 3, '<'},      {"gt;", 3, '>'},
    {"quot;", 5, '"'},       {"apos;", 5, '\''},   {"shy;", 4, 0x00AD},
    {"zwnj;", 5, 0x200C},    {"zwj;", 4, 0x200D},  {"zerowidthspace;", 15, 0x200B},
    {"nobreak;", 8, 0x2060}, {"nbsp;", 5, 0x00A0},
};

const uint32_t kLastCodePoint = CYmsgHtmlReferences::kLastCodePoint;

// Renders one value as one row reads it.
class Renderer {
public:
    // index: where each byte of text lies in the value (null: text is the value); marks: where the
    // row's hiding and decoding is recorded, in positions of the value (null: nowhere).
    Renderer(const YmsgReaderRow& row, std::string_view text, const std::vector<uint32_t>* index, Marks* marks)
        : m_row(row), m_text(text), m_pIndex(index), m_pMarks(marks), m_codeEnds(text, 'm'), m_tagEnds(text, '>'),
          m_quoted(text) {}

    std::string Run() {
        std::string out;
        out.reserve(m_text.size());
        const char* p = m_text.data();
        const size_t n = m_text.size();
        bool tags = true;
        size_t i = 0;
        while (i < n) {
            const size_t run = CYmsgMarkup::PlainRunEnd(p, i, n);
            KX_COUNT_WORK(run - i + 1);
            out.append(p + i, run - i);
            i = run;
            if (i >= n)
                break;
            const char c = p[i];
            if (c == kEscape && i + 1 < n && p[i + 1] == '[') {
                const size_t end = m_codeEnds.Find(i + 2);
                const size_t to = end == kNone ? i + 1 : end + 1;
                Hide(i, to);
                i = to;
                continue;
            }
            if (c == '<' && tags) {
                const size_t end = MatchTag(i);
                if (end != kNone && end != kUnclosed) {
                    Hide(i, end);
                    i = end;
                    continue;
                }
                if (end == kUnclosed && m_row.unclosed == YmsgUnclosedTag::RestHidden) {
                    Hide(i, n);
                    break;
                }
                if (end == kUnclosed && m_row.unclosed == YmsgUnclosedTag::ShownNoMoreTags)
                    tags = false;
                out += c;
                ++i;
                continue;
            }
            if (c == '&' && m_row.references != YmsgReferenceSet::None) {
                const size_t from = out.size();
                const size_t length = Decode(i, out);
                if (length != 0) {
                    Decoded(i, i + length, out, from);
                    i += length;
                    continue;
                }
            }
            if (m_row.controlsHidden && IsInvisibleControl(static_cast<uint8_t>(c))) {
                Hide(i, i + 1);
                ++i;
                continue;
            }
            out += c;
            ++i;
        }
        return out;
    }

private:
    // MatchTag's answer for a tag that has no end.
    static constexpr size_t kUnclosed = kNone - 1;

    // Where the tag at text[at] ('<') ends (one past it), kNone when none starts there, kUnclosed
    // when one starts but has no end.
    size_t MatchTag(size_t at) {
        switch (m_row.tagName) {
        case YmsgTagName::Letters: return MatchLetters(at);
        case YmsgTagName::UpToBlank: return MatchUpToBlank(at);
        case YmsgTagName::Html: return MatchHtml(at);
        }
        return kNone;
    }

    size_t EndFrom(size_t from) {
        size_t end = kNone;
        switch (m_row.tagEnd) {
        case YmsgTagEnd::FirstGreater: end = m_tagEnds.Find(from); break;
        case YmsgTagEnd::QuotesSkipped: end = m_quoted.Find(from); break;
        case YmsgTagEnd::Html: end = HtmlTagEnd(from); break;
        }
        return end == kNone ? kUnclosed : end + 1;
    }

    bool IsHidden(const char* name, size_t length) const {
        if (m_row.hiddenTags == nullptr)
            return true;
        for (const char* const* tag = m_row.hiddenTags; *tag != nullptr; ++tag) {
            if (strlen(*tag) == length && memcmp(*tag, name, length) == 0)
                return true;
        }
        return false;
    }

    size_t MatchLetters(size_t at) {
        char name[kLongestTagName + 1];
        size_t length = 0;
        size_t pos = at + 1;
        if (pos < m_text.size() && m_text[pos] == '/')
            name[length++] = m_text[pos++];
        const size_t letters = pos;
        while (pos < m_text.size() && IsLetter(m_text[pos]) && length < kLongestTagName)
            name[length++] = Lower(m_text[pos++]);
        KX_COUNT_WORK(length + 1);
        if (pos == letters || pos >= m_text.size() || !IsHidden(name, length))
            return kNone;
        if (m_text[pos] == '>')
            return pos + 1;
        if (!IsTagBlank(m_text[pos]))
            return kNone;
        return EndFrom(pos);
    }

    // The end is looked for first: a "<" with none makes no tag, whatever follows it.
    size_t MatchUpToBlank(size_t at) {
        const size_t end = EndFrom(at + 1);
        if (end == kUnclosed)
            return kUnclosed;
        const bool closing = at + 1 < m_text.size() && m_text[at + 1] == '/';
        char name[kLongestTagName + 1];
        size_t length = 0;
        for (size_t pos = at + 1; pos + 1 < end; ++pos) {
            const char c = m_text[pos];
            if (c == '>' || c == ' ' || (c == '/' && !closing))
                break;
            if (length == kLongestTagName)
                return kNone;
            // The Kelvin sign is the one character outside ASCII that lower-cases to an ASCII letter.
            if (static_cast<uint8_t>(c) == 0xE2 && pos + 2 < end - 1 && static_cast<uint8_t>(m_text[pos + 1]) == 0x84 &&
                static_cast<uint8_t>(m_text[pos + 2]) == 0xAA) {
                name[length++] = 'k';
                pos += 2;
                continue;
            }
            name[length++] = Lower(c);
        }
        KX_COUNT_WORK(length + 1);
        return IsHidden(name, length) ? end : kNone;
    }

    size_t MatchHtml(size_t at) {
        const size_t n = m_text.size();
        const size_t p = at + 1;
        if (p >= n)
            return kNone;
        const char c = m_text[p];
        if (IsLetter(c))
            return EndFrom(p + 1);
        if (c == '/') {
            if (p + 1 >= n)
                return kNone;
            if (IsLetter(m_text[p + 1]))
                return EndFrom(p + 2);
            if (m_text[p + 1] == '>')
                return p + 2;
            return Bogus(p + 1);
        }
        if (c == '!') {
            if (m_text.compare(p + 1, 2, "--") == 0)
                return CommentEnd(p + 3);
            return Bogus(p + 1);
        }
        if (c == '?')
            return Bogus(p + 1);
        return kNone;
    }

    // A bogus comment of HTML: up to the first ">".
    size_t Bogus(size_t from) {
        const size_t end = m_tagEnds.Find(from);
        return end == kNone ? kUnclosed : end + 1;
    }

    // An HTML comment's body from `from` on: "-->" or "--!>" ends it, and so do ">" and "->" at once.
    size_t CommentEnd(size_t from) {
        if (m_text.compare(from, 1, ">") == 0)
            return from + 1;
        if (m_text.compare(from, 2, "->") == 0)
            return from + 2;
        for (size_t k = m_text.find("--", from); k != std::string_view::npos; k = m_text.find("--", k + 1)) {
            KX_COUNT_WORK(k - from + 1);
            from = k + 1;
            if (m_text.compare(k + 2, 1, ">") == 0)
                return k + 3;
            if (m_text.compare(k + 2, 2, "!>") == 0)
                return k + 4;
        }
        KX_COUNT_WORK(m_text.size() - from);
        return kUnclosed;
    }

    // As an HTML tokenizer ends a tag: a quote opens a value only right after "=" (and blanks).
    size_t HtmlTagEnd(size_t j) const {
        const size_t end = HtmlTagEndFrom(j);
        KX_COUNT_WORK((end == kNone ? m_text.size() : end) - j + 1);
        return end;
    }

    size_t HtmlTagEndFrom(size_t j) const {
        const size_t n = m_text.size();
        while (j < n) {
            const char c = m_text[j];
            if (c == '>')
                return j;
            ++j;
            if (c != '=')
                continue;
            while (j < n && IsHtmlSpace(m_text[j]))
                ++j;
            if (j < n && (m_text[j] == '"' || m_text[j] == '\'')) {
                const size_t close = m_text.find(m_text[j], j + 1);
                if (close == std::string_view::npos)
                    return kNone;
                j = close + 1;
            }
        }
        return kNone;
    }

    // Decodes the reference at text[at] ('&') onto out; its length, or 0 when the row reads none there.
    size_t Decode(size_t at, std::string& out) {
        if (m_row.references == YmsgReferenceSet::Html) {
            CYmsgHtmlReferences::Match match;
            if (!CYmsgHtmlReferences::Decode(m_text.data() + at, m_text.size() - at, &match))
                return 0;
            for (uint32_t point : match.points) {
                if (point != 0 && !(m_row.controlsHidden && IsInvisibleControl(point)))
                    AppendUtf8(out, point);
            }
            KX_COUNT_WORK(match.length);
            return match.length;
        }
        const size_t length = DecodeXml(at, out);
        KX_COUNT_WORK(length + 16);
        return length;
    }

    size_t DecodeXml(size_t at, std::string& out) const {
        const size_t n = m_text.size();
        size_t pos = at + 1;
        if (pos < n && m_text[pos] == '#') {
            ++pos;
            uint32_t value = 0;
            if (!CYmsgHtmlReferences::ReadNumber(m_text.data(), n, &pos, &value) || value == 0 ||
                value > kLastCodePoint || (value >= 0xD800 && value <= 0xDFFF))
                return 0;
            if (pos < n && m_text[pos] == ';')
                ++pos;
            if (!IsInvisibleControl(value))
                AppendUtf8(out, value);
            return pos - at;
        }
        for (const XmlReference& ref : kXmlReferences) {
            if (n - pos < ref.length)
                continue;
            bool same = true;
            for (size_t k = 0; k < ref.length && same; ++k)
                same = Lower(m_text[pos + k]) == ref.name[k];
            if (same) {
                AppendUtf8(out, ref.value);
                return ref.length + 1;
            }
        }
        return 0;
    }

    size_t Raw(size_t at) const { return m_pIndex != nullptr ? (*m_pIndex)[at] : at; }

    void Hide(size_t from, size_t to) {
        if (m_pMarks == nullptr)
            return;
        for (size_t k = from; k < to; ++k)
            m_pMarks->bits[Raw(k)] |= Marks::kHidden;
    }

    void Decoded(size_t from, size_t to, const std::string& out, size_t outFrom) {
        if (m_pMarks == nullptr)
            return;
        m_pMarks->references.push_back({Raw(from), Raw(to - 1) + 1, out.substr(outFrom)});
        for (size_t k = from + 1; k < to; ++k)
            m_pMarks->bits[Raw(k)] |= Marks::kConsumed;
    }

    const YmsgReaderRow& m_row;
    std::string_view m_text;
    const std::vector<uint32_t>* m_pIndex;
    Marks* m_pMarks;
    ForwardFinder m_codeEnds;
    ForwardFinder m_tagEnds;
    QuoteSkipper m_quoted;
};

// Renders every row, recording in marks what each did to the value; texts gets each row's text.
void RenderAll(std::string_view value, Marks& marks, std::vector<std::string>* texts) {
    std::vector<uint32_t> index;
    const std::string cleaned = CYmsgMarkup::Clean(value, &index);
    marks.bits.assign(value.size(), 0);
    marks.references.clear();
    // What the prescribed clean-up erased, the rows that run it first do not show.
    size_t next = 0;
    for (uint32_t at : index) {
        while (next < at)
            marks.bits[next++] |= Marks::kHidden;
        next = at + 1;
    }
    while (next < value.size())
        marks.bits[next++] |= Marks::kHidden;
    for (size_t r = 0; r < CYmsgReaders::kRowCount; ++r) {
        const YmsgReaderRow& row = CYmsgReaders::kRows[r];
        Renderer renderer(row, row.prescribedFirst ? std::string_view(cleaned) : value,
                          row.prescribedFirst ? &index : nullptr, &marks);
        std::string text = renderer.Run();
        if (texts != nullptr)
            texts->push_back(std::move(text));
    }
}

// The value with every byte that a row hides left out and every reference that a row decoded
// decoded (the first row's reading where two decoded the same "&").
std::string Compose(std::string_view value, Marks& marks) {
    std::stable_sort(marks.references.begin(), marks.references.end(),
                     [](const Marks::Reference& a, const Marks::Reference& b) { return a.start < b.start; });
    std::string out;
    out.reserve(value.size());
    KX_COUNT_WORK(value.size() + marks.references.size());
    size_t r = 0;
    size_t i = 0;
    while (i < value.size()) {
        while (r < marks.references.size() && marks.references[r].start < i)
            ++r;
        if (r < marks.references.size() && marks.references[r].start == i && (marks.bits[i] & Marks::kHidden) == 0) {
            out += marks.references[r].text;
            i = marks.references[r].end;
            continue;
        }
        if (marks.bits[i] == 0)
            out += value[i];
        ++i;
    }
    return out;
}

void AddDistinct(const std::string& first, std::vector<std::string>& others, std::string text) {
    if (text.empty() || text == first || std::find(others.begin(), others.end(), text) != others.end())
        return;
    others.push_back(std::move(text));
}

// Length of the tag at text[at] ('<') that every row hides alike, or 0.
size_t AgreedTag(std::string_view text, size_t at) {
    static const char* const kBare[] = {"<b>", "<i>", "<u>", "</b>", "</i>", "</u>", "</font>", "</fade>", "</alt>"};
    const size_t n = text.size();
    for (const char* tag : kBare) {
        const size_t length = strlen(tag);
        if (n - at < length)
            continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k)
            same = Lower(text[at + k]) == tag[k];
        if (same)
            return length;
    }
    // <font ...>, <fade ...>, <alt ...>: attributes without markup, whose quotes close before the
    // first ">" (so that every way of ending the tag ends it there).
    static const char* const kWithAttributes[] = {"font", "fade", "alt"};
    for (const char* name : kWithAttributes) {
        const size_t length = strlen(name);
        if (n - at < length + 2)
            continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k)
            same = Lower(text[at + 1 + k]) == name[k];
        if (!same)
            continue;
        size_t pos = at + 1 + length;
        if (text[pos] == '>')
            return pos + 1 - at;
        if (text[pos] != ' ')
            return 0;
        char quote = 0;
        for (++pos; pos < n; ++pos) {
            const uint8_t c = static_cast<uint8_t>(text[pos]);
            if (c == '>' && quote == 0)
                return pos + 1 - at;
            if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&')
                return 0;
            if (quote == 0 && (c == '"' || c == '\''))
                quote = static_cast<char>(c);
            else if (c == static_cast<uint8_t>(quote))
                quote = 0;
        }
        return 0;
    }
    return 0;
}

} // namespace

std::string CYmsgReaders::Render(const YmsgReaderRow& row, std::string_view text) {
    if (!row.prescribedFirst)
        return Renderer(row, text, nullptr, nullptr).Run();
    const std::string cleaned = CYmsgMarkup::Clean(text);
    return Renderer(row, cleaned, nullptr, nullptr).Run();
}

std::string CYmsgReaders::Bound(std::string_view text) {
    Marks marks;
    RenderAll(text, marks, nullptr);
    return Compose(text, marks);
}

bool CYmsgReaders::AllAgree(std::string_view text, std::string* shown) {
    shown->clear();
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const size_t run = CYmsgMarkup::PlainRunEnd(p, i, n);
        KX_COUNT_WORK(run - i + 1);
        shown->append(p + i, run - i);
        i = run;
        if (i >= n)
            break;
        const char c = p[i];
        if (c == kEscape) {
            // A whole code with no markup inside it.
            if (i + 1 >= n || p[i + 1] != '[')
                return false;
            size_t j = i + 2;
            while (j < n && p[j] != 'm') {
                const uint8_t b = static_cast<uint8_t>(p[j]);
                if (b < 0x20 || b == 0x7F || b == '<' || b == '&')
                    return false;
                ++j;
            }
            KX_COUNT_WORK(j - i);
            if (j >= n)
                return false;
            i = j + 1;
            continue;
        }
        if (c == '<') {
            const size_t length = AgreedTag(text, i);
            KX_COUNT_WORK(length + 16);
            if (length == 0)
                return false;
            i += length;
            continue;
        }
        // An "&" that no row takes for a reference.
        if (c == '&' && !(i + 1 < n && (IsAlnum(p[i + 1]) || p[i + 1] == '#'))) {
            *shown += c;
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

void CYmsgReaders::Readings(std::string_view value, std::string& first, std::vector<std::string>& others) {
    others.clear();
    if (AllAgree(value, &first))
        return;
    Marks marks;
    std::vector<std::string> rendered;
    RenderAll(value, marks, &rendered);
    first = std::move(rendered[0]);
    for (size_t r = 1; r < rendered.size(); ++r)
        AddDistinct(first, others, std::move(rendered[r]));
    AddDistinct(first, others, Compose(value, marks));
}
