// libFuzzer entry for the YMSG parser: the input is taken as the bytes of one receive, stored as a
// packet and inspected the way the packet socket and the service session do it, with the public
// operations only. The input is also run through RemoveFormatting as arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugLog.h"
#include "YmsgByteView.h"
#include "YmsgMarkup.h"
#include "YmsgPacketParser.h"
#include "YmsgReaders.h"
#include "YmsgServicePacket.h"
#include "YmsgTypes.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

const char* const kCodes[] = {"\x1b[1m", "\x1b[2m", "\x1b[4m", "\x1b[x1m", "\x1b[x2m", "\x1b[x4m"};

void Check(bool condition) {
    if (!condition)
        abort();
}

// The content to inspect, as the packet socket extracts it: for the packet's own content the stored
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
    packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    if (packet.SetEntirePacketData(data, static_cast<uint32_t>(size)) == 0 && parser.ParsePacketHeader(packet) == 0) {
        const YmsgInspectedService* service = FindInspectedService(packet.GetServiceType());
        if (service != nullptr && ExtractContent(parser, packet, *service)) {
            Check(packet.GetContentSize() <= packet.GetContentLength());
            parser.ParseContent(packet);
            if (packet.GetMessage() != nullptr)
                Check(strlen(packet.GetMessage()) == packet.GetMessageSize());
            char id[kYmsgKeyValueSize];
            packet.CopyKey5Value(id, sizeof(id));
            Check(id[sizeof(id) - 1] == '\0');
        }
    }
    packet.Reset();
    Check(packet.GetWholePacket() == nullptr && packet.GetWholePacketSize() == 0);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = parser.RemoveFormatting(text);
    Check(cleaned.size() <= text.size());
    for (const char* code : kCodes)
        Check(cleaned.find(code) == std::string::npos);
    // The linear clean-up gives what the erasure-by-erasure loop gives.
    Check(cleaned == parser.RemoveFormattingStepwise(text));
    const std::string shown = CYmsgReaders::Render(CYmsgReaders::kRows[1], cleaned);
    Check(shown.find('\x1b') == std::string::npos); // a reader never sees an escape byte
    return 0;
}
