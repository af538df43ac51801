// libFuzzer entry for the YMSG parser and the readers: the input is taken as the bytes of one unit,
// stored as a packet and inspected as the inspection does it (with the keys of its service in the
// widest scope), once with the log off and once with every level written: the texts, recipients
// and key fields must not differ. The input is also read as a text value by every reader, which
// must look at it in time linear in its length (counted in the fuzz build), and the clean-up must
// give what its erasure-by-erasure loop gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "YmsgByteView.h"
#include "YmsgPacketParser.h"
#include "YmsgReaders.h"
#include "YmsgServicePacket.h"
#include "YmsgTypes.h"
#include "YmsgWorkMeter.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

const char* const kCodes[] = {"\x1b[1m", "\x1b[2m", "\x1b[4m", "\x1b[x1m", "\x1b[x2m", "\x1b[x4m"};
// Every level: call tracing, progress (with the clean-up's steps) and failures.
const int32_t kEveryLevel = 273;
// Bytes a reading may look at for each byte of its text (and a few more for a short one): more is
// no longer linear.
const uint64_t kWorkPerByte = 64;

void Check(bool condition) {
    if (!condition)
        abort();
}

// The content to inspect, as the inspection extracts it: for the packet's own content the stored
// bytes after the header; for a peer-to-peer packet those of the second packet that starts right
// after the first one's content, once its whole header is stored. False when there is none.
bool ExtractContent(CYmsgPacketParser& parser, CYmsgServicePacket& packet, const YmsgInspectedService& service) {
    const CYmsgByteView whole = packet.GetWholePacketView();
    CYmsgByteView content;
    if (service.source == YmsgContentSource::Own) {
        content = whole.Sub(kYmsgHeaderSize, packet.GetContentLength());
    } else {
        if (packet.GetContentLength() == 0)
            return false;
        const CYmsgByteView inner = whole.Sub(kYmsgHeaderSize + packet.GetContentLength());
        if (!inner.Matches(0, kYmsgSignature, sizeof(kYmsgSignature)) || !inner.Has(0, kYmsgHeaderSize))
            return false;
        if (parser.ParseInnerHeader(packet, inner) != 0)
            return false;
        content = inner.Sub(kYmsgHeaderSize, packet.GetContentLength());
    }
    packet.ClearContent();
    (void)packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size())); // into the stored bytes
    return true;
}

// What the scanner would be shown of the packet, and the key fields.
struct Inspected {
    bool parsed = false;
    std::string text;
    std::vector<std::string> recipients;
    std::string message;
    std::string fields;
};

Inspected Inspect(const uint8_t* data, size_t size, int32_t levelMask) {
    KxCommon::g_debugLog.SetFilterWithoutOutput(levelMask);
    Inspected out;
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    if (packet.SetEntirePacketData(data, static_cast<uint32_t>(size)) == 0 && parser.ParsePacketHeader(packet) == 0) {
        const YmsgInspectedService* service = FindInspectedService(packet.GetServiceType(), YmsgScope::AllText);
        if (service != nullptr && ExtractContent(parser, packet, *service)) {
            Check(packet.GetContentSize() <= packet.GetContentLength());
            const YmsgInspectedService* inner = FindInspectedService(packet.GetServiceType(), YmsgScope::AllText);
            out.parsed = parser.ParseContent(packet, inner != nullptr ? inner->keys : kYmsgMessageKeys) == KX_RECORD_OK;
            if (packet.GetMessage() != nullptr) {
                Check(strlen(packet.GetMessage()) == packet.GetMessageSize());
                out.message = packet.GetMessage();
            }
            char id[kYmsgKeyValueSize];
            packet.CopyKey5Value(id, sizeof(id));
            Check(id[sizeof(id) - 1] == '\0');
            // Handed to the scanner as a zero-terminated text.
            Check(packet.GetScanText().data()[packet.GetScanText().size()] == '\0');
            out.text = packet.GetScanText();
            out.recipients = packet.GetRecipients();
            const YmsgPacketInfo& info = packet.GetInfo();
            out.fields.assign(reinterpret_cast<const char*>(&info), sizeof(info));
        }
    }
    packet.Reset();
    Check(packet.GetWholePacket() == nullptr && packet.GetWholePacketSize() == 0);
    KxCommon::g_debugLog.SetFilterWithoutOutput(0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One decision at every level.
    const Inspected quiet = Inspect(data, size, 0);
    const Inspected logged = Inspect(data, size, kEveryLevel);
    Check(quiet.parsed == logged.parsed && quiet.text == logged.text && quiet.recipients == logged.recipients &&
          quiet.message == logged.message && quiet.fields == logged.fields);

    // The input as a text value: every reader's text, and all of them together, in linear time.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint64_t limit = kWorkPerByte * (size + 16);
    for (size_t r = 0; r < CYmsgReaders::kRowCount; ++r) {
        const uint64_t before = CYmsgWorkMeter::Total();
        const std::string shown = CYmsgReaders::Render(CYmsgReaders::kRows[r], text);
        Check(CYmsgWorkMeter::Total() - before <= limit);
        if (CYmsgReaders::kRows[r].controlsHidden)
            Check(shown.find('\x1b') == std::string::npos); // such a reader never shows an escape byte
    }
    uint64_t before = CYmsgWorkMeter::Total();
    const std::string bound = CYmsgReaders::Bound(text);
    Check(CYmsgWorkMeter::Total() - before <= 8 * limit);
    Check(bound.find('\x1b') == std::string::npos);
    before = CYmsgWorkMeter::Total();
    std::string first;
    std::vector<std::string> others;
    CYmsgReaders::Readings(text, first, others);
    Check(CYmsgWorkMeter::Total() - before <= 8 * limit);
    // Readers that agree show one text: the one every row and the bound show.
    std::string agreed;
    if (CYmsgReaders::AllAgree(text, &agreed)) {
        Check(others.empty() && first == agreed && bound == agreed);
        for (size_t r = 0; r < CYmsgReaders::kRowCount; ++r)
            Check(CYmsgReaders::Render(CYmsgReaders::kRows[r], text) == agreed);
    }

    // The linear clean-up gives what the erasure-by-erasure loop gives.
    CYmsgPacketParser parser;
    const std::string cleaned = parser.RemoveFormatting(text);
    Check(cleaned.size() <= text.size());
    for (const char* code : kCodes)
        Check(cleaned.find(code) == std::string::npos);
    Check(cleaned == parser.RemoveFormattingStepwise(text));
    return 0;
}
