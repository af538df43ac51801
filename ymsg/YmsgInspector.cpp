#include "YmsgInspector.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "HostRecords.h"
#include "YmsgScanner.h"

namespace {

const char* ResultWord(KxRecordResult result) { return result == KX_RECORD_OK ? "SUCCESS" : "FAILURE"; }

YmsgDecision Failure(KxResult result) {
    YmsgDecision decision;
    decision.verdict = YmsgVerdict::Fail;
    decision.result = result;
    return decision;
}

} // namespace

bool IsYmsgSignature(const CYmsgByteView& bytes) { return bytes.Matches(0, kYmsgSignature, sizeof(kYmsgSignature)); }

CYmsgInspector::CYmsgInspector(IYmsgScanner* pScanner, uint32_t inspectionMode, YmsgScope scope)
    : m_pScanner(pScanner), m_scope(scope), m_bBlock(false) {
    for (KxSide side : {KxSide::Client, KxSide::Server}) {
        Side& s = m_sides[IndexOf(side)];
        s.flow = YmsgFlowOf(inspectionMode, side);
        // Only the outbound side is inspected, so only its units are collected whole.
        s.decoder.SetCollect(s.flow == YmsgFlow::Outbound);
        s.decoder.SetScope(scope);
    }
}

void CYmsgInspector::Feed(KxSide side, const CYmsgByteView& bytes) { m_sides[IndexOf(side)].decoder.Feed(bytes); }

void CYmsgInspector::Finish(KxSide side) { m_sides[IndexOf(side)].decoder.Finish(); }

YmsgDecision CYmsgInspector::Next(KxSide side) {
    Side& s = m_sides[IndexOf(side)];
    m_packet.Reset();
    m_bBlock = false;
    YmsgPiece piece;
    const YmsgDecodeStatus status = s.decoder.Next(&piece);
    // The framer could not keep bytes: the stream can no longer be cut, nor anything on it scanned.
    if (s.decoder.Failed())
        return Failure(KX_ERR_NO_MEMORY);
    if (status == YmsgDecodeStatus::NeedMore)
        return YmsgDecision();
    // The record refers to the unit where the framer holds it: it stays there until the framer's
    // next call, after the decision was applied.
    if (piece.status == YmsgDecodeStatus::Packet && piece.whole &&
        m_packet.ReferToEntirePacketData(piece.bytes.Data(), static_cast<uint32_t>(piece.bytes.Size())) != 0)
        return Failure(KX_ERR_NO_MEMORY);
    return Decide(s, piece);
}

YmsgDecision CYmsgInspector::Pass(const YmsgPiece& piece, KxResult result) const {
    YmsgDecision decision;
    decision.verdict = m_bBlock ? YmsgVerdict::Drop : YmsgVerdict::Forward;
    decision.bytes = piece.bytes;
    decision.stored = piece.status == YmsgDecodeStatus::Packet && piece.whole;
    decision.result = result;
    return decision;
}

YmsgDecision CYmsgInspector::Decide(const Side& side, const YmsgPiece& piece) {
    // Bytes between packets, or the rest of a packet that flows: nothing to decode.
    if (piece.status != YmsgDecodeStatus::Packet || !piece.first)
        return Pass(piece);
    KxRecordResult r;
    if (piece.whole) {
        r = m_parser.ParsePacketHeader(m_packet);
    } else {
        YmsgPacketInfo scratch = {};
        r = m_parser.DecodeHeader(m_packet, piece.bytes, scratch);
    }
    // The record's "nothing to decode" becomes the worker's: the unit flows on uninspected.
    if (r != KX_RECORD_OK)
        return Pass(piece, KX_ERR_NO_PACKET);
    const uint16_t type = m_packet.GetServiceType();
    KXLOG(Info, "ScanPacket():YMSG Service Type=%d", static_cast<int>(type));
    const YmsgInspectedService* inspected = FindInspectedService(type, m_scope);
    // A packet whose own inspection reads its content as a chat message's is not read twice.
    const bool readAsMessage =
        inspected && inspected->source == YmsgContentSource::Own && inspected->keys.texts == kYmsgMessageKeys.texts;
    if (piece.lateInner && !readAsMessage) {
        // Behind a peer-to-peer packet that went on alone: the peer may read this one as the
        // message inside it, whatever its type.
        r = ScanLateInner();
        if (r != 0) {
            KXLOG(Error, "*** ScanPacket error: %d", r);
            return Failure(KX_ERR_NO_MEMORY); // the only failure, and the message must not go on unscanned
        }
        if (m_bBlock || !inspected)
            return Pass(piece);
    }
    if (!inspected) {
        KXLOG(Info, "ScanPacket():Skip YMSG Service Type=%d", static_cast<int>(type));
        return Pass(piece);
    }
    if (side.flow == YmsgFlow::Inbound) {
        KXLOG(Info, "Inbound packet for handler.");
        return Pass(piece);
    }
    if (side.flow != YmsgFlow::Outbound || !piece.whole) {
        KXLOG(Info, "Do nothing for this packet.");
        return Pass(piece);
    }
    KXLOG(Info, "Outbound packet for handler.");
    r = ProcessPacket(type);
    if (r != 0) {
        KXLOG(Error, "*** ScanPacket error: %d", r);
        // Out of memory the message could not be shown to the scanner: it must not go on. A unit
        // that could not be decoded flows on.
        if (r == KX_RECORD_NO_MEMORY)
            return Failure(KX_ERR_NO_MEMORY);
    }
    return Pass(piece);
}

KxRecordResult CYmsgInspector::ProcessPacket(uint16_t serviceType) {
    KXLOG(Info, "Process packet with service type %d", static_cast<int>(serviceType));
    const YmsgInspectedService* service = FindInspectedService(serviceType, m_scope);
    KxRecordResult r = KX_RECORD_NOTHING;
    if (service)
        r = service->source == YmsgContentSource::Own ? ReceivePacketContent(m_packet) : ReceiveP2PContent(m_packet);
    if (r != 0)
        return r;
    r = ProcessMsgService();
    KXLOG(Info, "Message is processed.");
    return r;
}

KxRecordResult CYmsgInspector::ProcessMsgService() {
    KXLOG(Info, "Entering ProcessMsgService(...)");
    try {
        // The keys of the service whose content it is (for a peer-to-peer packet, the inner one's).
        const YmsgInspectedService* service = FindInspectedService(m_packet.GetServiceType(), m_scope);
        KxRecordResult r = m_parser.ParseContent(m_packet, service != nullptr ? service->keys : kYmsgMessageKeys);
        if (r != 0) {
            KXLOG(Error, "Fail to parse content.");
            return r;
        }
        ScanRecord(m_packet);
    } catch (const std::bad_alloc&) {
        KXLOG(Error, "There is not enough memory");
        return KX_RECORD_NO_MEMORY;
    }
    KXLOG(Info, "Leaving ProcessMsgService(...)");
    return KX_RECORD_OK;
}

KxRecordResult CYmsgInspector::ReceivePacketContent(CYmsgServicePacket& packet) {
    KXLOG(Trace, "Entering ReceivePacketContent");
    KxRecordResult result = KX_RECORD_OK;
    if (packet.GetWholePacketSize() == 0 || !packet.GetWholePacket()) {
        result = KX_RECORD_NOTHING;
    } else {
        // Only a whole unit is stored, so its content is all there; the view keeps to the stored
        // bytes all the same.
        CYmsgByteView content = packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
        packet.ClearContent();
        // The content refers into the stored bytes: no copy, nothing that can fail.
        (void)packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
    }
    KXLOG(Trace, "Leaving ReceivePacketContent, Result=%s", ResultWord(result));
    return result;
}

KxRecordResult CYmsgInspector::ReceiveP2PContent(CYmsgServicePacket& packet) {
    KXLOG(Trace, "Entering ReceiveP2PContent");
    KxRecordResult result = KX_RECORD_NOTHING;
    CYmsgByteView whole = packet.GetWholePacketView();
    uint32_t length = packet.GetContentLength();
    size_t innerStart = static_cast<size_t>(kYmsgHeaderSize) + length;
    // The second packet counts only with its whole header stored.
    if (!whole.Empty() && length != 0 && whole.Has(innerStart, kYmsgHeaderSize)) {
        CYmsgByteView inner = whole.Sub(innerStart);
        if (IsYmsgSignature(inner) && m_parser.ParseInnerHeader(packet, inner) == 0) {
            result = KX_RECORD_OK;
            CYmsgByteView content = inner.Sub(kYmsgHeaderSize, packet.GetContentLength());
            packet.ClearContent();
            (void)packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
        }
    }
    KXLOG(Trace, "Leaving ReceiveP2PContent, Result=%s", ResultWord(result));
    return result;
}

void CYmsgInspector::ScanRecord(const CYmsgServicePacket& packet) {
    // One scan per recipient with every text of the packet: peers disagree on which of several
    // key-5 pairs counts, so each does, and the packet is blocked when any scan blocks.
    const std::string_view text = packet.GetScanText();
    const size_t recipients = packet.GetRecipientCount();
    const size_t scans = recipients == 0 ? 1 : recipients;
    for (size_t i = 0; i < scans && !m_bBlock; ++i) {
        char id[kYmsgKeyValueSize] = {};
        uint32_t idLength = 0;
        if (recipients != 0) {
            const std::string& recipient = packet.GetRecipient(i);
            memcpy(id, recipient.data(), recipient.size() < sizeof(id) - 1 ? recipient.size() : sizeof(id) - 1);
            // An id cut to fit says how long it is, so a host tells it from an id of 31 bytes.
            idLength = static_cast<uint32_t>(recipient.size());
        }
        ScanItem item;
        item.pszText = text.empty() ? nullptr : text.data(); // zero-terminated (GetScanText)
        item.nTextLength = static_cast<uint32_t>(text.size());
        item.pszId = id;
        item.nIdLength = idLength;
        if (m_pScanner && m_pScanner->Scan(item) == kScanVerdictBlock) {
            KXLOG(Info, "Message needs to be blocked.");
            m_bBlock = true;
        }
    }
}

KxRecordResult CYmsgInspector::ScanLateInner() {
    try {
        // The packet's own content, read as the content of an inner packet. Only a text can make a
        // message of it: a packet without one (a keep-alive, a typing notice of blanks) is not
        // shown to the scanner.
        CYmsgServicePacket& inner = m_lateInner;
        inner.Reset();
        YmsgPacketInfo scratch = {};
        const CYmsgByteView content = m_packet.GetWholePacketView().Sub(kYmsgHeaderSize, m_packet.GetContentLength());
        m_parser.ParseKeyValues(inner, content, scratch);
        const std::string_view text = inner.GetScanText();
        if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            ScanRecord(inner);
        inner.Reset();
    } catch (const std::bad_alloc&) {
        KXLOG(Error, "There is not enough memory");
        return KX_RECORD_NO_MEMORY;
    }
    return KX_RECORD_OK;
}
