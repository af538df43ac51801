#include "YmsgCredentialMask.h"

#include "YmsgByteView.h"
#include "YmsgKeyNumber.h"
#include "YmsgTypes.h"

namespace {

// Login hashes (6, 96), cookies (59), login tokens (277, 278), crumb hash (307).
const long kCredentialKeys[] = {6, 59, 96, 277, 278, 307};

const uint8_t kMaskByte = '*';

void Fill(uint8_t* data, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        data[i] = kMaskByte;
}

// A key is a credential when any of its readings is one: a spelling the parser reads as key 6
// must not pass here as another key.
bool IsCredential(const CYmsgByteView& keyText) {
    const CYmsgKeyNumber key = CYmsgKeyNumber::Read(keyText);
    return CYmsgCredentialMask::IsCredentialKey(key.Value()) || CYmsgCredentialMask::IsCredentialKey(key.Truncated());
}

bool IsHeaderFragment(const CYmsgByteView& view, size_t pos) {
    size_t rest = view.Size() - pos;
    return rest < sizeof(kYmsgSignature) && view.Matches(pos, kYmsgSignature, rest);
}

} // namespace

bool CYmsgCredentialMask::IsCredentialKey(long key) {
    for (long k : kCredentialKeys) {
        if (k == key)
            return true;
    }
    return false;
}

size_t CYmsgCredentialMask::MaskPairs(uint8_t* data, size_t size, size_t begin, size_t end, bool inTail) {
    const CYmsgByteView all(data, size);
    // Separators are only looked for inside the region, so a content never reaches into the next
    // packet's header.
    const CYmsgByteView region(data, end);
    size_t pos = begin;
    if (inTail) {
        // A value cut by the previous receive continues here; nothing tells whether it was a
        // credential, so it is hidden in any case.
        size_t sep = region.Find(kYmsgSeparator, kYmsgSeparatorSize, pos);
        if (sep == CYmsgByteView::npos) {
            Fill(data, pos, end);
            return end;
        }
        Fill(data, pos, sep);
        pos = sep + kYmsgSeparatorSize;
    }
    while (pos < end) {
        if (inTail && all.Matches(pos, kYmsgSignature, sizeof(kYmsgSignature)))
            return pos;
        size_t keySep = region.Find(kYmsgSeparator, kYmsgSeparatorSize, pos);
        if (keySep == CYmsgByteView::npos)
            return end;
        size_t valueStart = keySep + kYmsgSeparatorSize;
        size_t valueSep = region.Find(kYmsgSeparator, kYmsgSeparatorSize, valueStart);
        size_t valueEnd = valueSep == CYmsgByteView::npos ? end : valueSep;
        // A value cut by the end of what is stored is hidden up to that end.
        if (valueStart < valueEnd && IsCredential(region.Sub(pos, keySep - pos)))
            Fill(data, valueStart, valueEnd);
        if (valueSep == CYmsgByteView::npos)
            return end;
        pos = valueSep + kYmsgSeparatorSize;
    }
    return end;
}

void CYmsgCredentialMask::ApplyToContent(uint8_t* data, size_t size) {
    if (size != 0)
        MaskPairs(data, size, 0, size, false);
}

void CYmsgCredentialMask::Apply(uint8_t* data, size_t size) {
    if (!data || size == 0)
        return;
    const CYmsgByteView view(data, size);
    size_t pos = 0;
    while (pos < size) {
        if (view.Matches(pos, kYmsgSignature, sizeof(kYmsgSignature))) {
            uint16_t length = 0;
            // A header cut by the end of the stored bytes carries no value.
            if (!view.GetU16BE(pos + kYmsgOffsetLength, &length))
                return;
            size_t contentStart = pos + kYmsgHeaderSize;
            if (contentStart >= size)
                return;
            size_t contentEnd = size - contentStart < length ? size : contentStart + length;
            MaskPairs(data, size, contentStart, contentEnd, false);
            pos = contentStart + length;
        } else if (IsHeaderFragment(view, pos)) {
            return;
        } else {
            pos = MaskPairs(data, size, pos, size, true);
        }
    }
}
