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
    // The known walks; the first is the module's own, whose pairs fill the packet's key fields.
    static const YmsgPairWalkRow kRows[];
    static const size_t kRowCount;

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

    // Where the next separator at or after from lies in data[0, n), npos when there is none. plain,
    // when given, is set to whether data[from, that separator or n) holds no byte that markup or a
    // reader acts on (a control byte, '<', '&', 0x7F): both answers in one look at the bytes.
    static size_t FindSeparator(const uint8_t* data, size_t from, size_t n, bool* plain = nullptr);

private:
    // A reading of more digits than this saturates every reader, which then reads no wanted key.
    static constexpr size_t kLongestReading = 20;
    static constexpr size_t kMaxWanted = 16;
};

template <class Visit>
bool CYmsgPairWalks::Walk(const YmsgPairWalkRow& row, const CYmsgByteView& content, Visit visit) {
    const uint8_t* data = content.Data();
    const size_t n = content.Size();
    const bool marked = n > 0 && data[0] == '9';
    bool regular = true;
    size_t pos = 0;
    while (row.needsTwoBytes ? pos + 1 < n : pos < n) {
        if (row.zeroAtKeyEnds && data[pos] == 0)
            break;
        const size_t keyEnd = FindSeparator(data, pos, n);
        if (keyEnd == CYmsgByteView::npos)
            break;
        const CYmsgByteView keyText = content.Sub(pos, keyEnd - pos);
        // A key of nine digits at most, the usual one, is read here in the same look.
        bool digits = !keyText.Empty() && keyText.Size() < 63;
        uint32_t number = 0; // meaningful for nine digits at most, which cannot overflow it
        for (size_t k = 0; k < keyText.Size() && digits; ++k) {
            const uint8_t c = keyText.Data()[k];
            digits = c >= '0' && c <= '9';
            number = number * 10u + static_cast<uint32_t>(c - '0');
        }
        const bool plainNumber = digits && keyText.Size() <= 9;
        regular = regular && digits;
        const bool refused = (row.emptyKeyRefused && keyText.Empty()) ||
                             (row.refusedKeyLength != 0 && keyText.Size() >= row.refusedKeyLength);
        const size_t valueStart = keyEnd + kYmsgSeparatorSize;
        if (refused) {
            pos = valueStart + row.refusedSkip;
        } else {
            bool plain = false;
            size_t valueEnd = valueStart <= n ? FindSeparator(data, valueStart, n, &plain) : CYmsgByteView::npos;
            const bool last = valueEnd == CYmsgByteView::npos;
            if (last && !row.unclosedValueCounts)
                break;
            if (last)
                valueEnd = n;
            const CYmsgByteView value = content.Sub(valueStart, valueEnd - valueStart);
            if (row.zeroInValueEnds && value.FindByte(0) != CYmsgByteView::npos)
                break;
            if (plainNumber) {
                const int32_t key = static_cast<int32_t>(number);
                visit(YmsgPair{{key, key}, keyText, value, plain});
            } else {
                const CYmsgKeyNumber key = CYmsgKeyNumber::Read(keyText);
                visit(YmsgPair{{key.Value(), key.Truncated()}, keyText, value, plain});
            }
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
