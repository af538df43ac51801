// The win32 build: the ordering of marks from the system (NormalizeString's NFD, which Wine 8 gives
// as ICU 72 does for every code point but the noncharacters, which it refuses), the bidi runs
// from Uniscribe, the rest from the generated tables.
#include <windows.h>
#include <usp10.h>

#include "TextFolder.h"

#include <vector>

#include "FoldTables.h"

namespace {

bool IsNoncharacter(char32_t c) { return (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe; }

// NormalizeString of a text without noncharacters, appended to out.
void AppendNormalized(NORM_FORM form, const char16_t* text, size_t length, std::u16string& out) {
    if (length == 0)
        return;
    const LPCWSTR source = reinterpret_cast<LPCWSTR>(text);
    int capacity = NormalizeString(form, source, static_cast<int>(length), nullptr, 0);
    for (int attempt = 0; attempt < 4 && capacity > 0; ++attempt) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(capacity));
        const int written =
            NormalizeString(form, source, static_cast<int>(length), reinterpret_cast<LPWSTR>(&out[at]), capacity);
        if (written > 0) {
            out.resize(at + static_cast<size_t>(written));
            return;
        }
        out.resize(at);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        capacity = -written > capacity ? -written : capacity * 2;
    }
    // Nothing better to give than the text as it is.
    out.append(text, length);
}

void Normalize(std::u16string_view in, std::u16string& out) {
    const NORM_FORM system = NormalizationD;
    out.clear();
    // Noncharacters stand as they are, and nothing composes across them.
    size_t start = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        size_t width = 1;
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < in.size() && in[i + 1] >= 0xdc00 && in[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00);
            width = 2;
        }
        if (IsNoncharacter(c)) {
            AppendNormalized(system, in.data() + start, i - start, out);
            out.append(in.data() + i, width);
            start = i + width;
        }
        i += width - 1;
    }
    AppendNormalized(system, in.data() + start, in.size() - start, out);
}

} // namespace

bool TextFolder::IsMark(char32_t c) { return FoldTables::IsMark(c); }

void TextFolder::Clean(std::u16string_view text, std::u16string& out) { FoldTables::Clean(text, out); }

void TextFolder::Fold(std::u16string_view text, bool keepMarks, std::u16string& out) {
    FoldTables::Fold(text, keepMarks, &Normalize, out);
}

void TextFolder::Skeleton(std::u16string_view folded, bool keepMarks, std::u16string& out) {
    FoldTables::Skeleton(folded, keepMarks, &Normalize, out);
}

bool TextFolder::NeedsVisualOrder(std::u16string_view line) { return FoldTables::NeedsVisualOrder(line); }

void TextFolder::VisualOrder(std::u16string_view line, std::u16string& out) {
    out.assign(line);
    if (line.empty())
        return;
    const int length = static_cast<int>(line.size());
    std::vector<SCRIPT_ITEM> items(line.size() + 2);
    SCRIPT_CONTROL control = {};
    SCRIPT_STATE state = {}; // a left-to-right paragraph
    int count = 0;
    if (FAILED(ScriptItemize(reinterpret_cast<LPCWSTR>(line.data()), length, static_cast<int>(items.size()) - 1,
                             &control, &state, items.data(), &count)) ||
        count <= 0)
        return;
    std::vector<BYTE> levels(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        levels[i] = static_cast<BYTE>(items[i].a.s.uBidiLevel);
    std::vector<int> visualToLogical(static_cast<size_t>(count));
    if (FAILED(ScriptLayout(count, levels.data(), visualToLogical.data(), nullptr)))
        return;
    out.clear();
    for (int v = 0; v < count; ++v) {
        const int run = visualToLogical[v];
        const size_t begin = static_cast<size_t>(items[run].iCharPos);
        const size_t end = static_cast<size_t>(items[run + 1].iCharPos);
        if ((levels[run] & 1) == 0) {
            out.append(line.data() + begin, end - begin);
            continue;
        }
        // Right to left: clusters of a base and the marks behind it, surrogate pairs whole, from
        // the last to the first.
        size_t clusterEnd = end;
        size_t i = end;
        while (i > begin) {
            size_t at = i - 1;
            if (at > begin && line[at] >= 0xdc00 && line[at] <= 0xdfff && line[at - 1] >= 0xd800 &&
                line[at - 1] <= 0xdbff)
                --at;
            char32_t c = line[at];
            if (at + 1 < i && c >= 0xd800 && c <= 0xdbff)
                c = 0x10000 + ((c - 0xd800) << 10) + (line[at + 1] - 0xdc00);
            i = at;
            if (FoldTables::IsNonSpacingMark(c) && i > begin)
                continue;
            out.append(line.data() + i, clusterEnd - i);
            clusterEnd = i;
        }
    }
}
