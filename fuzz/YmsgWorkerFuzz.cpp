// libFuzzer entry for the YMSG worker's inspection decision: the input is the stream a messenger
// client sends (inspection mode 0: the client side is the outbound one), fed to a CYmsgInspector the
// way the worker feeds it: in two writes, each taken in receives of at most 4096 bytes, and every
// decision asked for after each feed until it needs more. The scanner blocks every message whose
// cleaned text contains "block", so the drop path runs too. The oracle is exact: the forwarded
// bytes must be the client's bytes less the blocked units and less what still waits for the rest
// of its unit, as a reference cut of the whole stream (written here, apart from the module's
// framer) says; and once the stream is finished, what was forwarded and dropped, in order, must be
// the whole stream.
//
// Input: byte 0 chooses the split point (0: everything in the second write, 255: everything in the
// first); the rest is the client's stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "HostRecords.h"
#include "YmsgInspector.h"
#include "YmsgPacketParser.h"
#include "YmsgScanner.h"
#include "YmsgServicePacket.h"
#include "YmsgTypes.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

// Larger inputs only repeat what 4096-byte receives already show.
const size_t kMaxStream = 32 * 1024;
// What one receive of the worker's session takes at most.
const size_t kReceiveSize = 4096;

class BlockingScanner : public IYmsgScanner {
public:
    int Scan(ScanItem& item) override {
        if (item.pszText == nullptr)
            return 0;
        const std::string text(item.pszText, item.nTextLength);
        return text.find("block") == std::string::npos ? 0 : kScanVerdictBlock;
    }
};

void Check(bool condition) {
    if (!condition)
        abort();
}

// Every decision the inspector has for the client side until it needs more: forwarded bytes go to
// `forwarded`, and forwarded and dropped ones alike to `accounted`.
void Drain(CYmsgInspector& inspector, std::string& forwarded, std::string& accounted) {
    for (;;) {
        const YmsgDecision decision = inspector.Next(KxSide::Client);
        Check(decision.verdict != YmsgVerdict::Fail);
        if (decision.verdict == YmsgVerdict::NeedMore)
            return;
        const std::string bytes(reinterpret_cast<const char*>(decision.bytes.Data()), decision.bytes.Size());
        if (decision.verdict == YmsgVerdict::Forward)
            forwarded += bytes;
        accounted += bytes;
    }
}

// The reference cut: what the server must receive of stream[0..n), given where the module's
// receives end (a peer-to-peer packet that ends exactly there goes on alone).
class Reference {
public:
    Reference(const uint8_t* stream, size_t n, const std::vector<bool>& receiveEnds)
        : m_stream(stream), m_n(n), m_ends(receiveEnds) {}

    std::string Expected() {
        std::string out;
        size_t pos = 0;
        bool pendingInner = false;
        while (pos < m_n) {
            const size_t rest = m_n - pos;
            if (!StartsLikeSignature(pos)) {
                size_t end = FindSignature(pos + 1);
                if (end == m_n)
                    end -= HeldTail(pos);
                out.append(Text(pos, end));
                pendingInner = false;
                if (end < m_n && !StartsLikeSignature(end))
                    break; // a held tail: nothing after it
                pos = end;
                continue;
            }
            if (rest < kYmsgHeaderSize)
                break; // a header still waiting for its rest
            const uint16_t length = U16(pos + kYmsgOffsetLength);
            const uint16_t service = U16(pos + kYmsgOffsetService);
            const size_t size = kYmsgHeaderSize + length;
            const YmsgInspectedService* inspected = FindInspectedService(service);
            const bool late = pendingInner;
            pendingInner = false;
            if (!inspected && !late) {
                out.append(Text(pos, pos + size < m_n ? pos + size : m_n));
                pos += size;
                continue;
            }
            if (pos + size > m_n)
                break; // a unit to inspect, still waiting
            size_t end = pos + size;
            size_t inner = 0; // where the packet inside it starts, if any
            if (inspected && inspected->source == YmsgContentSource::Inner && length != 0) {
                if (m_ends[end]) {
                    pendingInner = true;
                } else if (StartsLikeSignature(end)) {
                    if (m_n - end < kYmsgHeaderSize)
                        break;
                    const size_t total = end + kYmsgHeaderSize + U16(end + kYmsgOffsetLength);
                    if (total > m_n)
                        break;
                    inner = end;
                    end = total;
                    const YmsgInspectedService* nested = FindInspectedService(U16(inner + kYmsgOffsetService));
                    pendingInner =
                        nested && nested->source == YmsgContentSource::Inner && U16(inner + kYmsgOffsetLength) != 0;
                }
            }
            bool blocked = false;
            if (late && (!inspected || inspected->source == YmsgContentSource::Inner))
                blocked = Blocks(pos, true);
            if (inspected && inspected->source == YmsgContentSource::Own)
                blocked = blocked || Blocks(pos, false);
            if (inspected && inspected->source == YmsgContentSource::Inner && inner != 0)
                blocked = blocked || Blocks(inner, false);
            if (!blocked)
                out.append(Text(pos, end));
            pos = end;
        }
        return out;
    }

private:
    bool StartsLikeSignature(size_t pos) const {
        const size_t k = m_n - pos < 4 ? m_n - pos : 4;
        return memcmp(m_stream + pos, kYmsgSignature, k) == 0;
    }
    size_t FindSignature(size_t from) const {
        for (size_t i = from; i + 4 <= m_n; ++i) {
            if (memcmp(m_stream + i, kYmsgSignature, 4) == 0)
                return i;
        }
        return m_n;
    }
    // Up to three bytes at the very end of a run that may begin a signature wait for what follows.
    size_t HeldTail(size_t runStart) const {
        for (size_t k = 3; k > 0; --k) {
            if (m_n - runStart > k && memcmp(m_stream + m_n - k, kYmsgSignature, k) == 0)
                return k;
        }
        return 0;
    }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>((m_stream[at] << 8) | m_stream[at + 1]); }
    std::string Text(size_t from, size_t to) const {
        return std::string(reinterpret_cast<const char*>(m_stream + from), to - from);
    }
    // The scanner's verdict on the packet at `at`: its content's texts hold "block". A late inner
    // packet is shown to the scanner only with a text that is not all blanks.
    bool Blocks(size_t at, bool late) const {
        const uint16_t length = U16(at + kYmsgOffsetLength);
        if (length == 0)
            return false;
        CYmsgServicePacket packet;
        CYmsgPacketParser parser;
        YmsgPacketInfo scratch = {};
        parser.ParseKeyValues(packet, CYmsgByteView(m_stream + at + kYmsgHeaderSize, length), scratch);
        const std::string_view text = packet.GetScanText();
        if (late && text.find_first_not_of(" \t\r\n") == std::string::npos)
            return false;
        return text.find("block") != std::string::npos;
    }

    const uint8_t* m_stream;
    size_t m_n;
    const std::vector<bool>& m_ends;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1 < kMaxStream ? size - 1 : kMaxStream;
    const size_t first = length * data[0] / 255;

    BlockingScanner scanner;
    CYmsgInspector inspector(&scanner, kInspectClientOutbound);
    std::string forwarded;
    std::string accounted;
    // Where the framer's feeds end: each receive takes what fits the 4096-byte buffer.
    std::vector<bool> receiveEnds(length + 1, false);
    const size_t parts[2][2] = {{0, first}, {first, length - first}};
    for (const auto& part : parts) {
        for (size_t at = part[0], left = part[1]; left > 0;) {
            const size_t k = left < kReceiveSize ? left : kReceiveSize;
            inspector.Feed(KxSide::Client, CYmsgByteView(stream + at, k));
            Drain(inspector, forwarded, accounted);
            at += k;
            left -= k;
            receiveEnds[at] = true;
        }
    }
    Check(forwarded == Reference(stream, length, receiveEnds).Expected());

    inspector.Finish(KxSide::Client);
    Drain(inspector, forwarded, accounted);
    Check(accounted == std::string(reinterpret_cast<const char*>(stream), length));
    Check(inspector.Held(KxSide::Client) == 0);
    return 0;
}
