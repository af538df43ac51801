#include "YmsgServiceSession.h"

#include "BufferedSession.h"
#include "BufferedSocket.h"
#include "DebugLog.h"
#include "HostRecords.h"
#include "YmsgSession.h"

CYmsgServiceSession::CYmsgServiceSession()
    : m_bBlock(false),
      m_nDirection(kUnclear),
      m_nSourceIndex(0),
      m_nBlockedSize(0),
      m_nOuterLength(0),
      m_nDropPending{0, 0},
      m_nForwardPending{0, 0},
      m_bNothingToSend(false)
{
}

CYmsgServiceSession::~CYmsgServiceSession() {}

bool CYmsgServiceSession::IsTargetSession(CBufferedSocket& s)
{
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

int CYmsgServiceSession::GetPacketDirection(uint32_t mode, int index)
{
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

bool CYmsgServiceSession::DropPendingBytes(CBufferedSocket& src, int index)
{
    uint32_t& pending = m_nDropPending[index];
    if (pending == 0)
        return true;
    if (src.GetDataSize() == 0 && src.ReceiveBuffer() != 0)
        return false;
    uint32_t k = src.GetDataSize() < pending ? src.GetDataSize() : pending;
    uint8_t sink[512];
    uint32_t left = k;
    while (left > 0) {
        uint32_t chunk = left < sizeof(sink) ? left : static_cast<uint32_t>(sizeof(sink));
        // Only unread bytes are taken, so this never waits for the network.
        if (src.ReceiveData(sink, chunk) != 0)
            return false;
        left -= chunk;
    }
    pending -= k;
    KXLOG(Info, "Dropped %lu byte(s) of a blocked packet, %lu still to come", static_cast<unsigned long>(k),
          static_cast<unsigned long>(pending));
    return true;
}

bool CYmsgServiceSession::ForwardPendingBytes(CBufferedSocket& src, CBufferedSocket& dst, int index)
{
    uint32_t& pending = m_nForwardPending[index];
    if (src.GetDataSize() == 0 && src.ReceiveBuffer() != 0)
        return false;
    uint32_t k = src.GetDataSize() < pending ? src.GetDataSize() : pending;
    if (src.ForwardTo(dst, k) != 0 || m_socket.FlushSendBuffer() != 0)
        return false;
    pending -= k;
    KXLOG(Info, "Passed on %lu byte(s) of a long packet, %lu still to come", static_cast<unsigned long>(k),
          static_cast<unsigned long>(pending));
    return true;
}

int CYmsgServiceSession::ScanPacket(int index)
{
    if (!m_pSession || (index != 0 && index != 1))
        return -3;
    CBufferedSocket& source = m_pSession->GetSocket(index);
    m_socket.SetSource(&source);
    m_socket.SetDestination(&m_pSession->GetSocket(1 - index));
    m_nSourceIndex = index;
    m_nDirection = GetPacketDirection(m_pSession->GetConnectionInfo().inspectionMode, index);
    m_socket.SetDirection(m_nDirection);
    m_packet.Reset();
    m_bBlock = false;
    m_bNothingToSend = false;
    m_nBlockedSize = 0;

    // The rest of a packet blocked earlier goes before anything else of this side is taken in.
    if (m_nDropPending[index] != 0) {
        if (!DropPendingBytes(source, index)) {
            // Nothing may pass unscanned in place of the dropped bytes.
            m_bNothingToSend = true;
            return -11;
        }
        if (source.GetDataSize() == 0) {
            m_bNothingToSend = true;
            return 0;
        }
    }

    // The rest of a packet too long for the receive buffer is no header: it goes on as it is.
    if (m_nForwardPending[index] != 0) {
        if (!ForwardPendingBytes(source, m_pSession->GetSocket(1 - index), index)) {
            m_bNothingToSend = true;
            return -11;
        }
        if (source.GetDataSize() == 0) {
            m_bNothingToSend = true;
            return 0;
        }
    }

    int r = m_socket.RecvServicePacket(m_packet);
    if (r != 0)
        return r;
    if (m_socket.IsWaitingForMore()) {
        KXLOG(Info, "ScanPacket(): waiting for the rest of a packet (%lu byte(s) so far)",
              static_cast<unsigned long>(source.GetDataSize()));
        m_bNothingToSend = true;
        return 0;
    }
    r = m_parser.ParsePacketHeader(m_packet);
    if (r != 0)
        return r;
    uint16_t type = m_packet.GetServiceType();
    m_nOuterLength = m_packet.GetContentLength();
    KXLOG(Info, "ScanPacket():YMSG Service Type=%d", static_cast<int>(type));
    if (!FindInspectedService(type)) {
        KXLOG(Info, "ScanPacket():Skip YMSG Service Type=%d", static_cast<int>(type));
        return 0;
    }
    if (m_nDirection == kInbound) {
        KXLOG(Info, "Inbound packet for handler.");
        return 0;
    }
    if (m_nDirection != kOutbound) {
        KXLOG(Info, "Do nothing for this packet.");
        return 0;
    }
    KXLOG(Info, "Outbound packet for handler.");
    r = ProcessPacket(type);
    if (r != 0) {
        KXLOG(Error, "*** ScanPacket error: %d", r);
        return r == -11 ? -11 : 0;
    }
    if (m_bBlock) {
        // Exactly the blocked packet's own bytes are dropped; for 75 and 79 that is the outer
        // packet and the inner one whose header is now the packet's.
        uint32_t size = kYmsgHeaderSize + m_nOuterLength;
        if (FindInspectedService(type)->source == YmsgContentSource::Inner)
            size += kYmsgHeaderSize + m_packet.GetContentLength();
        m_nBlockedSize = size;
    }
    return 0;
}

int CYmsgServiceSession::ProcessPacket(uint16_t serviceType)
{
    KXLOG(Info, "Process packet with service type %d", static_cast<int>(serviceType));
    const YmsgInspectedService* service = FindInspectedService(serviceType);
    int r = -1;
    if (service)
        r = service->source == YmsgContentSource::Own ? m_socket.ReceivePacketContent(m_packet)
                                                       : m_socket.ReceiveP2PContent(m_packet);
    if (r != 0)
        return r;
    r = ProcessMsgService();
    KXLOG(Info, "Message is processed.");
    return r;
}

int CYmsgServiceSession::ProcessMsgService()
{
    KXLOG(Info, "Entering ProcessMsgService(...)");
    int r = m_parser.ParseContent(m_packet);
    if (r != 0) {
        KXLOG(Error, "Fail to parse content.");
        return r;
    }
    char id[kYmsgKeyValueSize];
    m_packet.CopyKey5Value(id, sizeof(id));
    ScanItem item;
    item.pszText = m_packet.GetMessage();
    item.nTextLength = m_packet.GetMessageSize();
    item.pszId = id;
    uint32_t idLength = 0;
    while (idLength < sizeof(id) && id[idLength] != '\0')
        ++idLength;
    item.nIdLength = idLength;
    // Only a YMSG session can reach the host's scanner; a worker of another session scans nothing.
    CYmsgSession* session = dynamic_cast<CYmsgSession*>(m_pSession);
    if (session && session->Scan(item) == kScanVerdictBlock) {
        KXLOG(Info, "Message needs to be blocked.");
        m_bBlock = true;
    }
    KXLOG(Info, "Leaving ProcessMsgService(...)");
    return 0;
}

int CYmsgServiceSession::SendPacket()
{
    if (m_bNothingToSend) {
        // The whole arrival belonged to a blocked packet: nothing to send, and no receive, which
        // could wait for data that is not coming.
        m_bNothingToSend = false;
        return 0;
    }
    if (m_bBlock) {
        KXLOG(Info, "Ymsg Message Packet is blocked");
        m_bBlock = false;
        uint32_t stored = m_packet.GetWholePacketSize();
        if (m_nBlockedSize > stored) {
            m_nDropPending[m_nSourceIndex] = m_nBlockedSize - stored;
            return 0;
        }
        if (m_nBlockedSize == stored)
            return 0;
        // What came with the blocked packet is innocent and goes on unchanged, in order.
        int r = m_socket.SendStoredBytes(m_packet.GetWholePacket() + m_nBlockedSize, stored - m_nBlockedSize);
        if (r == 0) {
            m_socket.FlushSendBuffer();
            m_packet.Reset();
        }
        return r;
    }
    KXLOG(Info, "Ymsg Message Packet is not blocked, sending packet.");
    uint32_t stored = m_packet.GetWholePacketSize();
    int r = m_socket.SendPacket(m_packet);
    if (r == 0 && stored != 0 && m_socket.GetExpectedSize() > stored)
        m_nForwardPending[m_nSourceIndex] = m_socket.GetExpectedSize() - stored;
    if (r == 0) {
        m_socket.FlushSendBuffer();
        m_packet.Reset();
    }
    return r;
}
