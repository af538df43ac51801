#include "YmsgServiceSession.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BufferedSession.h"
#include "BufferedSocket.h"
#include "DebugLog.h"
#include "HostRecords.h"
#include "YmsgScanner.h"

CYmsgServiceSession::CYmsgServiceSession(IYmsgScanner* pScanner)
    : m_bBlock(false), m_nDirection(kUnclear), m_pScanner(pScanner), m_bDecoderReady{false, false}, m_nFailure(0) {}

CYmsgServiceSession::~CYmsgServiceSession() {}

bool CYmsgServiceSession::IsTargetSession(CBufferedSocket& s) {
    KXLOG(Info, "Entering CYmsgServiceSession::IsTargetSession()");
    if (s.GetDataSize() == 0 && s.ReceiveBuffer() != 0)
        return false;
    CYmsgByteView head(s.GetData(), s.GetDataSize() < 4 ? s.GetDataSize() : 4);
    if (head.Size() < 4) {
        KXLOG(Error, "IsTargetSession(): Fail to get buffer header part.");
        return false;
    }
    if (!IsYmsgSignature(head)) {
        KXLOG(Info, "Not YMSG packet.");
        return false;
    }
    KXLOG(Info, "Leaving CYmsgServiceSession::IsTargetSession()");
    return true;
}

int CYmsgServiceSession::GetPacketDirection(uint32_t mode, int index) {
    if ((mode == kInspectClientOutbound && index == 0) || (mode == kInspectServerOutbound && index == 1)) {
        KXLOG(Info, "This is outbound packet");
        return kOutbound;
    }
    if ((mode == kInspectClientOutbound && index == 1) || (mode == kInspectServerOutbound && index == 0)) {
        KXLOG(Info, "This is inbound packet");
        return kInbound;
    }
    KXLOG(Info, "Packet direction is unclear.");
    return kUnclear;
}

int CYmsgServiceSession::ScanPacket(int index) {
    if (!m_pSession || (index != 0 && index != 1))
        return KX_ERR_NULL_SESSION;
    CBufferedSocket& source = m_pSession->GetSocket(index);
    m_socket.SetSource(&source);
    m_socket.SetDestination(&m_pSession->GetSocket(1 - index));
    m_nDirection = GetPacketDirection(m_pSession->GetConnectionInfo().inspectionMode, index);
    m_socket.SetDirection(m_nDirection);
    if (!m_bDecoderReady[index]) {
        // Only the outbound side is inspected, so only its units are collected whole.
        m_decoders[index].SetCollect(m_nDirection == kOutbound);
        m_bDecoderReady[index] = true;
    }
    m_socket.SetDecoder(&m_decoders[index]);
    m_packet.Reset();
    m_bBlock = false;

    int r = m_socket.RecvServicePacket(m_packet);
    if (r != KX_OK) {
        if (r == KX_ERR_NO_MEMORY)
            m_nFailure = KX_ERR_NO_MEMORY;
        return r;
    }
    if (m_socket.IsWaitingForMore()) {
        if (m_decoders[index].Held() != 0)
            KXLOG(Info, "ScanPacket(): waiting for the rest of a packet (%lu byte(s) so far)",
                  static_cast<unsigned long>(m_decoders[index].Held()));
        return 0;
    }
    const YmsgPiece& piece = m_socket.GetPiece();
    // Bytes between packets, or the rest of a packet that flows: nothing to decode.
    if (piece.status != YmsgDecodeStatus::Packet || !piece.first)
        return 0;
    if (piece.whole) {
        r = m_parser.ParsePacketHeader(m_packet);
    } else {
        YmsgPacketInfo scratch = {};
        r = m_parser.DecodeHeader(m_packet, piece.bytes, scratch);
    }
    if (r != 0)
        return r;
    uint16_t type = m_packet.GetServiceType();
    KXLOG(Info, "ScanPacket():YMSG Service Type=%d", static_cast<int>(type));
    const YmsgInspectedService* inspected = FindInspectedService(type);
    if (piece.lateInner && (!inspected || inspected->source == YmsgContentSource::Inner)) {
        // Behind a peer-to-peer packet that went on alone: the peer may read this one as the
        // message inside it, whatever its type.
        r = ScanLateInner();
        if (r != 0) {
            KXLOG(Error, "*** ScanPacket error: %d", r);
            m_nFailure = KX_ERR_NO_MEMORY; // the only failure, and the message must not go on unscanned
            return r;
        }
        if (m_bBlock || !inspected)
            return 0;
    }
    if (!inspected) {
        KXLOG(Info, "ScanPacket():Skip YMSG Service Type=%d", static_cast<int>(type));
        return 0;
    }
    if (m_nDirection == kInbound) {
        KXLOG(Info, "Inbound packet for handler.");
        return 0;
    }
    if (m_nDirection != kOutbound || !piece.whole) {
        KXLOG(Info, "Do nothing for this packet.");
        return 0;
    }
    KXLOG(Info, "Outbound packet for handler.");
    r = ProcessPacket(type);
    if (r != 0) {
        KXLOG(Error, "*** ScanPacket error: %d", r);
        // The record's results become the session's here. Out of memory the message could not be
        // shown to the scanner: it must not go on. A unit that could not be decoded flows on.
        if (r == KX_RECORD_NO_MEMORY)
            m_nFailure = KX_ERR_NO_MEMORY;
        return r == KX_ERR_CONNECTION ? KX_ERR_CONNECTION : KX_OK;
    }
    return 0;
}

int CYmsgServiceSession::ProcessPacket(uint16_t serviceType) {
    KXLOG(Info, "Process packet with service type %d", static_cast<int>(serviceType));
    const YmsgInspectedService* service = FindInspectedService(serviceType);
    int r = KX_RECORD_NOTHING;
    if (service)
        r = service->source == YmsgContentSource::Own ? m_socket.ReceivePacketContent(m_packet)
                                                      : m_socket.ReceiveP2PContent(m_packet);
    if (r != 0)
        return r;
    r = ProcessMsgService();
    KXLOG(Info, "Message is processed.");
    return r;
}

int CYmsgServiceSession::ProcessMsgService() {
    KXLOG(Info, "Entering ProcessMsgService(...)");
    try {
        int r = m_parser.ParseContent(m_packet);
        if (r != 0) {
            KXLOG(Error, "Fail to parse content.");
            return r;
        }
        ScanRecord(m_packet);
    } catch (const std::bad_alloc&) {
        KXLOG(Error, "There is not enough memory");
        return KX_ERR_NO_MEMORY;
    }
    KXLOG(Info, "Leaving ProcessMsgService(...)");
    return 0;
}

void CYmsgServiceSession::ScanRecord(const CYmsgServicePacket& packet) {
    // One scan per recipient with every text of the packet: peers disagree on which of several
    // key-5 pairs counts, so each does, and the packet is blocked when any scan blocks.
    const std::string& text = packet.GetScanText();
    const std::vector<std::string>& recipients = packet.GetRecipients();
    const size_t scans = recipients.empty() ? 1 : recipients.size();
    for (size_t i = 0; i < scans && !m_bBlock; ++i) {
        char id[kYmsgKeyValueSize] = {};
        uint32_t idLength = 0;
        if (!recipients.empty()) {
            const std::string& recipient = recipients[i];
            memcpy(id, recipient.data(), recipient.size() < sizeof(id) - 1 ? recipient.size() : sizeof(id) - 1);
            // An id cut to fit says how long it is, so a host tells it from an id of 31 bytes.
            idLength = static_cast<uint32_t>(recipient.size());
        }
        ScanItem item;
        item.pszText = text.empty() ? nullptr : text.c_str();
        item.nTextLength = static_cast<uint32_t>(text.size());
        item.pszId = id;
        item.nIdLength = idLength;
        if (m_pScanner && m_pScanner->Scan(item) == kScanVerdictBlock) {
            KXLOG(Info, "Message needs to be blocked.");
            m_bBlock = true;
        }
    }
}

int CYmsgServiceSession::ScanLateInner() {
    try {
        // The packet's own content, read as the content of an inner packet. Only a text can make a
        // message of it: a packet without one (a keep-alive, a typing notice of blanks) is not
        // shown to the scanner.
        CYmsgServicePacket& inner = m_lateInner;
        inner.Reset();
        YmsgPacketInfo scratch = {};
        const CYmsgByteView content = m_packet.GetWholePacketView().Sub(kYmsgHeaderSize, m_packet.GetContentLength());
        m_parser.ParseKeyValues(inner, content, scratch);
        const std::string& text = inner.GetScanText();
        if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            ScanRecord(inner);
        inner.Reset();
    } catch (const std::bad_alloc&) {
        KXLOG(Error, "There is not enough memory");
        return KX_ERR_NO_MEMORY;
    }
    return 0;
}

int CYmsgServiceSession::SendPacket() {
    if (m_nFailure != 0) {
        const int r = m_nFailure;
        m_nFailure = 0;
        return r;
    }
    if (m_socket.IsWaitingForMore()) {
        // The arrival is used up: what it forwarded leaves now, in one send where it fits the
        // buffer, and nothing waits in the buffer while the session sleeps.
        return m_socket.FlushSendBuffer();
    }
    if (m_bBlock) {
        KXLOG(Info, "Ymsg Message Packet is blocked");
        m_bBlock = false;
        m_packet.Reset();
        return 0;
    }
    KXLOG(Info, "Ymsg Message Packet is not blocked, sending packet.");
    // The record is reset when the next packet is taken (ScanPacket), not twice.
    return m_socket.SendPacket(m_packet);
}

bool CYmsgServiceSession::HasMore(int direction) { return !m_socket.IsWaitingForMore(); }
