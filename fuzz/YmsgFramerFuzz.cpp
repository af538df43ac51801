// libFuzzer entry for the framer: one stream, fed whole and fed in pieces cut where the input says,
// must give back every byte once and in order, the same packets and runs of other bytes, and the
// same units, except where a cut falls right behind a peer-to-peer packet (it then goes alone and
// the packet behind it comes late).
//
// Input: byte 0 is the number of cuts (mod 8); the next bytes (one per cut, each scaled to the
// stream) the cut points; the rest is the stream. Decoded with collection on and off.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "YmsgFrameDecoder.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

void Check(bool condition) {
    if (!condition)
        abort();
}

struct Piece {
    YmsgDecodeStatus status;
    bool first, whole, late;
    std::string bytes;
};

std::vector<Piece> Decode(const std::string& stream, const std::vector<size_t>& cuts, bool collect) {
    CYmsgFrameDecoder decoder;
    decoder.SetCollect(collect);
    std::vector<Piece> pieces;
    std::string buffer;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    auto drain = [&] {
        YmsgPiece p;
        while (decoder.Next(&p) != YmsgDecodeStatus::NeedMore) {
            Check(p.bytes.Size() != 0 && p.bytes.Size() <= CYmsgFrameDecoder::kMaxUnit);
            pieces.push_back({p.status, p.first, p.whole, p.lateInner,
                              std::string(reinterpret_cast<const char*>(p.bytes.Data()), p.bytes.Size())});
        }
        Check(!decoder.Failed() && decoder.Held() <= CYmsgFrameDecoder::kMaxUnit);
    };
    for (size_t end : ends) {
        buffer.assign(stream, from, end - from);
        decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()));
        drain();
        buffer.assign(buffer.size(), '#'); // the caller's buffer is reused
        from = end;
    }
    decoder.Finish();
    drain();
    Check(decoder.Held() == 0);
    return pieces;
}

// Where each packet and each run of other bytes begins: whole units are split into the packets in
// them by their headers, flowing pieces are joined.
std::vector<std::pair<size_t, bool>> Starts(const std::vector<Piece>& pieces) {
    std::vector<std::pair<size_t, bool>> starts;
    size_t at = 0;
    bool lastOther = false;
    for (const Piece& p : pieces) {
        if (p.status == YmsgDecodeStatus::Other) {
            if (!lastOther)
                starts.push_back({at, false});
            lastOther = true;
        } else {
            lastOther = false;
            if (p.first)
                starts.push_back({at, true});
            if (p.whole && p.bytes.size() >= 20) {
                const size_t outer = 20 + ((static_cast<uint8_t>(p.bytes[8]) << 8) | static_cast<uint8_t>(p.bytes[9]));
                if (outer < p.bytes.size())
                    starts.push_back({at + outer, true});
            }
        }
        at += p.bytes.size();
    }
    return starts;
}

// The units: a whole piece, a flowing packet with its pieces joined, a run of other bytes.
std::vector<std::string> Units(const std::vector<Piece>& pieces) {
    std::vector<std::string> units;
    bool open = false; // the last unit can still grow (a flowing packet or a run of other bytes)
    YmsgDecodeStatus openKind = YmsgDecodeStatus::NeedMore;
    for (const Piece& p : pieces) {
        const bool continues =
            open && ((p.status == YmsgDecodeStatus::Other && openKind == YmsgDecodeStatus::Other) ||
                     (p.status == YmsgDecodeStatus::Packet && !p.first && openKind == YmsgDecodeStatus::Packet));
        if (continues) {
            units.back() += p.bytes;
            continue;
        }
        units.push_back(p.bytes);
        open = !p.whole;
        openKind = p.status;
    }
    return units;
}

// Where a peer-to-peer packet that came out with its inner one ends: a cut there lets it go alone.
std::vector<size_t> OuterEnds(const std::vector<Piece>& pieces) {
    std::vector<size_t> ends;
    size_t at = 0;
    for (const Piece& p : pieces) {
        if (p.whole && p.bytes.size() >= 20) {
            const size_t outer = 20 + ((static_cast<uint8_t>(p.bytes[8]) << 8) | static_cast<uint8_t>(p.bytes[9]));
            if (outer < p.bytes.size())
                ends.push_back(at + outer);
        }
        at += p.bytes.size();
    }
    return ends;
}

std::string Joined(const std::vector<Piece>& pieces) {
    std::string all;
    for (const Piece& p : pieces)
        all += p.bytes;
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t count = data[0] % 8;
    if (size < 1 + count)
        return 0;
    const std::string stream(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < count; ++i)
        cuts.push_back(stream.size() * data[1 + i] / 256);
    std::sort(cuts.begin(), cuts.end());
    for (bool collect : {true, false}) {
        const std::vector<Piece> whole = Decode(stream, {}, collect);
        const std::vector<Piece> cut = Decode(stream, cuts, collect);
        Check(Joined(whole) == stream && Joined(cut) == stream);
        Check(Starts(whole) == Starts(cut));
        // The units are the same too, unless a cut fell right behind a peer-to-peer packet.
        bool alone = false;
        for (size_t end : OuterEnds(whole))
            alone = alone || std::find(cuts.begin(), cuts.end(), end) != cuts.end();
        if (!alone)
            Check(Units(whole) == Units(cut));
    }
    return 0;
}
