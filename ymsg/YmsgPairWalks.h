// CYmsgPairWalks: the ways known readers walk the key/value pairs of a content, as the rows of one
// table, and a bound that takes every value behind a separator under every key that any reading of
// the text before it can give. A walk that is found later is one more row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "YmsgByteView.h"
#include "YmsgKeyNumber.h"
#include "YmsgTypes.h"

struct YmsgPairWalkRow {
    const char* name;
    bool zeroAtKeyEnds;       // a zero byte where a key starts ends the walk
    bool zeroInValueEnds;     // a zero byte before a value's separator ends the walk
    size_t refusedKeyLength;  // keys of this many bytes or more are refused (0: none is)
    bool emptyKeyRefused;     // else an empty key reads as 0
    size_t refusedSkip;       // bytes of the value stepped over after a refused key
    bool unclosedValueCounts; // a last value that no separator closes counts
    bool markSkippedIn9;      // in a content that starts with '9', a 0x01 after a pair is stepped over
    bool needsTwoBytes;       // a key starts only where two bytes are left
};

// A pair as a walk found it.
struct YmsgPair {
    int32_t keys[2];       // what the key reads as: a 32-bit reader, a 64-bit one cut to 32 bits
    CYmsgByteView keyText; // the key as written
    CYmsgByteView value;   // up to its separator or the content's end, zero bytes and all
    // The value holds no byte that markup or a reader acts on (as CYmsgMarkup::IsPlain, which may
    // say false where this says true; never the other way round): found in the look that found
    // its end.
    bool plain;
};

class CYmsgPairWalks {
public:
    // The known walks; the first is the module's own, whose pairs fill the packet's key fields. In
    // the header, so that a walk of a row the caller names is compiled for that row's answers.
    static constexpr YmsgPairWalkRow kRows[] = {
        // The module's: over the whole content, an empty key reads as 0 and the walk goes on, a last
        // value counts without its separator.
        {"module", false, false, 0, false, 0, true, false, false},
        // libpurple's: a zero byte ends the walk, an empty key or one of 63 bytes or more is refused
        // and two more bytes are stepped over, a value counts only with its separator, and a content
        // that starts with '9' (mail notices) has a 0x01 stepped over after each pair.
        {"libpurple", true, true, 63, true, 2, false, true, true},
    };
    static constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

    // Calls visit(const YmsgPair&) for every pair that row finds in content, in order. Returns
    // whether the content is regular: every key a decimal number of 1 to 62 digits. Every walk of the
    // table finds in a regular content what the first one finds, or less (the first also takes a
    // last value that no separator closes; the second stops at a zero byte).
    template <class Visit>
    static bool Walk(const YmsgPairWalkRow& row, const CYmsgByteView& content, Visit visit);

    // Calls visit(int32_t key, const CYmsgByteView& value) for every value that follows a separator
    // and every key for which wanted(key) holds that the text before the separator (back to the one
    // before it) can read as: any run of digits there from any of its digits on, with a sign before
    // the run, as a 32-bit or a 64-bit reader reads it. Linear in the content.
    template <class Wanted, class Visit>
    static void Bound(const CYmsgByteView& content, Wanted wanted, Visit visit);

    // The distinct keys, at most max, for which wanted(key) holds that the digits of text can read
    // as, as Bound describes.
    template <class Wanted>
    static size_t WantedKeys(const CYmsgByteView& text, Wanted wanted, int32_t* out, size_t max);

    // Where the separators of one content and the bytes that markup or a reader acts on (a control
    // byte, '<', '&', 0x7F) lie. The content is looked at in chunks of 64 bytes, each into two bit
    // masks when a look needs it: the keys and short values that share a chunk are found in its
    // masks, not by a look at their bytes each, and a long value's chunks are passed 64 bytes a
    // step. One chunk's masks are held. data: n bytes, kept by the caller while this is used.
    class Chunks {
    public:
        Chunks(const uint8_t* data, size_t n) : m_pData(data), m_nSize(n) {}
        // Where the next separator at or after from (at most n) starts, npos when there is none.
        // plain, when given, is set to whether [from, that separator or n) holds no markup byte.
        // Then the masks held are that separator's chunk's. Looks whose from grows (as a walk's
        // do) look at each chunk once; any order is correct.
        size_t Find(size_t from, bool* plain = nullptr);
        // Of the chunk held: where it starts, its markup bytes.
        size_t Begin() const { return m_nChunk * 64; }
        uint64_t Marks() const { return m_marks; }
        // The separators of the chunk held after the one Find found last.
        uint64_t After() const { return m_after; }

    private:
        // Holds the masks of chunk c, which starts before n.
        void Load(size_t c);
        // The first chunk from c on that holds a separator's first byte or ends past n (what it
        // passes are whole chunks of other bytes); clean is cleared when one of those holds a
        // markup byte, and only looked for while it is set.
        size_t Skip(size_t c, bool& clean) const;

        const uint8_t* m_pData;
        size_t m_nSize;
        size_t m_nChunk = CYmsgByteView::npos; // whose masks these are
        uint64_t m_starts = 0;                 // bit k: a separator starts at byte k of the chunk
        uint64_t m_marks = 0;                  // bit k: byte k of the chunk is a markup byte
        uint64_t m_after = 0;                  // its separators after the one Find found last
    };

    // A walk's way through the separators of Chunks, front to back. A walk mostly goes on right
    // behind the separator it found last, to another in the same chunk: the next bit of that
    // chunk's separators, found inline and in registers, so that no position waits for the look-up
    // of the one before it.
    class Cursor {
    public:
        explicit Cursor(Chunks& chunks) : m_chunks(chunks) {}
        // As Chunks::Find.
        size_t Next(size_t from, bool* plain = nullptr);

    private:
        Chunks& m_chunks;
        uint64_t m_rest = 0;                    // the separators of its chunk after the one found last
        size_t m_nBegin = 0;                    // where that chunk starts
        size_t m_nBehind = CYmsgByteView::npos; // where the separator found last ends
    };

private:
    // A reading of more digits than this saturates every reader, which then reads no wanted key.
    static constexpr size_t kLongestReading = 20;
    static constexpr size_t kMaxWanted = 16;
};

inline size_t CYmsgPairWalks::Cursor::Next(size_t from, bool* plain) {
    size_t found;
    if (from == m_nBehind && m_rest != 0) {
        const size_t at = static_cast<size_t>(__builtin_ctzll(m_rest));
        m_rest &= m_rest - 1;
        found = m_nBegin + at;
        // from lies in the chunk, before the separator: the markup bits below it shifted out.
        if (plain != nullptr)
            *plain = ((m_chunks.Marks() & ((uint64_t(1) << at) - 1)) >> (from % 64)) == 0;
    } else {
        found = m_chunks.Find(from, plain);
        m_rest = m_chunks.After();
        m_nBegin = m_chunks.Begin();
    }
    m_nBehind = found + kYmsgSeparatorSize; // after none, m_rest is 0
    return found;
}

template <class Visit>
bool CYmsgPairWalks::Walk(const YmsgPairWalkRow& row, const CYmsgByteView& content, Visit visit) {
    const uint8_t* data = content.Data();
    const size_t n = content.Size();
    // No bytes, no pairs; said outright, so that the views made below need not test for null.
    if (data == nullptr)
        return true;
    const bool marked = n > 0 && data[0] == '9';
    Chunks chunks(data, n);
    Cursor separators(chunks);
    bool regular = true;
    size_t pos = 0;
    while (row.needsTwoBytes ? pos + 1 < n : pos < n) {
        if (row.zeroAtKeyEnds && data[pos] == 0)
            break;
        const size_t keyEnd = separators.Next(pos);
        if (keyEnd == CYmsgByteView::npos)
            break;
        // pos <= keyEnd < n: the key's and the value's bytes are all there.
        const size_t keyLength = keyEnd - pos;
        const CYmsgByteView keyText(data + pos, keyLength);
        // A key of nine digits at most, the usual one, is read here in the same look.
        bool digits = keyLength - 1 < 62; // 1 to 62 bytes
        uint32_t number = 0;              // meaningful for nine digits at most, which cannot overflow it
        for (size_t k = 0; digits && k < keyLength; ++k) {
            const uint32_t digit = static_cast<uint32_t>(data[pos + k]) - '0';
            digits = digit < 10;
            number = number * 10u + digit;
        }
        const bool plainNumber = digits && keyLength <= 9;
        regular = regular && digits;
        const bool refused =
            (row.emptyKeyRefused && keyLength == 0) || (row.refusedKeyLength != 0 && keyLength >= row.refusedKeyLength);
        const size_t valueStart = keyEnd + kYmsgSeparatorSize;
        if (refused) {
            pos = valueStart + row.refusedSkip;
        } else {
            bool plain = false;
            size_t valueEnd = separators.Next(valueStart, &plain);
            const bool last = valueEnd == CYmsgByteView::npos;
            if (last && !row.unclosedValueCounts)
                break;
            if (last)
                valueEnd = n;
            const CYmsgByteView value =
                valueStart < n ? CYmsgByteView(data + valueStart, valueEnd - valueStart) : CYmsgByteView();
            // A plain value holds no zero byte (a control byte).
            if (row.zeroInValueEnds && !plain && value.FindByte(0) != CYmsgByteView::npos)
                break;
            int32_t keys[2] = {static_cast<int32_t>(number), static_cast<int32_t>(number)};
            if (!plainNumber) {
                const CYmsgKeyNumber key = CYmsgKeyNumber::Read(keyText);
                keys[0] = key.Value();
                keys[1] = key.Truncated();
            }
            visit(YmsgPair{{keys[0], keys[1]}, keyText, value, plain});
            if (last)
                break;
            pos = valueEnd + kYmsgSeparatorSize;
        }
        if (row.markSkippedIn9 && marked && pos < n && data[pos] == 0x01)
            ++pos;
    }
    return regular;
}

template <class Wanted, class Visit>
void CYmsgPairWalks::Bound(const CYmsgByteView& content, Wanted wanted, Visit visit) {
    size_t keyStart = 0;
    size_t sep = content.Find(kYmsgSeparator, kYmsgSeparatorSize, 0);
    while (sep != CYmsgByteView::npos) {
        const size_t valueStart = sep + kYmsgSeparatorSize;
        size_t next = content.Find(kYmsgSeparator, kYmsgSeparatorSize, valueStart);
        const size_t valueEnd = next == CYmsgByteView::npos ? content.Size() : next;
        int32_t keys[kMaxWanted];
        const size_t count = WantedKeys(content.Sub(keyStart, sep - keyStart), wanted, keys, kMaxWanted);
        const CYmsgByteView value = content.Sub(valueStart, valueEnd - valueStart);
        for (size_t k = 0; k < count; ++k)
            visit(keys[k], value);
        keyStart = valueStart;
        sep = next;
    }
}

template <class Wanted>
size_t CYmsgPairWalks::WantedKeys(const CYmsgByteView& text, Wanted wanted, int32_t* out, size_t max) {
    size_t count = 0;
    const auto add = [&](int32_t key) {
        if (!wanted(key))
            return;
        for (size_t k = 0; k < count; ++k) {
            if (out[k] == key)
                return;
        }
        if (count < max)
            out[count++] = key;
    };
    const auto read = [&](size_t from, size_t to) {
        const CYmsgKeyNumber key = CYmsgKeyNumber::Read(text.Sub(from, to - from));
        add(key.Value());
        add(key.Truncated());
    };
    const uint8_t* p = text.Data();
    const size_t n = text.Size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < '0' || p[i] > '9') {
            ++i;
            continue;
        }
        const size_t run = i;
        while (i < n && p[i] >= '0' && p[i] <= '9')
            ++i;
        // A reader that starts inside the run reads it from there to its end. A start further left
        // than the last kLongestReading digits reads a saturated number, or (zeros in front) one
        // that a start among them reads too.
        for (size_t from = i - run > kLongestReading ? i - kLongestReading : run; from < i; ++from)
            read(from, i);
        if (run > 0 && (p[run - 1] == '+' || p[run - 1] == '-'))
            read(run - 1, i);
    }
    return count;
}
