#include "YmsgServiceSocket.h"

#include <cstring>
#include <new>

#include "BufferedSocket.h"
#include "DebugLog.h"
#include "YmsgCredentialMask.h"

namespace {

struct DirectionName {
    int direction;
    const char* name;
};

const DirectionName kDirectionNames[] = {
    {0, "Outbound"},
    {1, "Inbound"},
};

const char* NameOfDirection(int direction)
{
    for (const DirectionName& entry : kDirectionNames) {
        if (entry.direction == direction)
            return entry.name;
    }
    return "Unknown";
}

const char* ResultWord(int result) { return result == 0 ? "SUCCESS" : "FAILURE"; }

// True when bytes could be the start of a packet: they begin with "YMSG", or with as much of it
// as has arrived.
bool StartsLikeAPacket(const CYmsgByteView& bytes)
{
    size_t n = bytes.Size() < sizeof(kYmsgSignature) ? bytes.Size() : sizeof(kYmsgSignature);
    return n != 0 && bytes.Matches(0, kYmsgSignature, n);
}

// The length of the packet that starts the unread bytes, as far as its header(s) tell: 20 +
// length, and for the peer-to-peer types also the second packet that follows it when that one's
// start has arrived. *pKnown is false while a header is still incomplete (the result is then the
// bytes needed to read it). Bytes that do not start like a packet (the tail of one that came with
// a later receive) count as one unit.
uint32_t PacketLength(const CYmsgByteView& unread, bool* pKnown)
{
    *pKnown = true;
    if (!StartsLikeAPacket(unread))
        return static_cast<uint32_t>(unread.Size());
    uint16_t length = 0;
    uint16_t service = 0;
    if (!unread.Has(0, kYmsgHeaderSize) || !IsYmsgSignature(unread)) {
        *pKnown = false;
        return kYmsgHeaderSize;
    }
    unread.GetU16BE(kYmsgOffsetLength, &length);
    unread.GetU16BE(kYmsgOffsetService, &service);
    size_t size = kYmsgHeaderSize + static_cast<size_t>(length);
    const YmsgInspectedService* inspected = FindInspectedService(service);
    if (inspected && inspected->source == YmsgContentSource::Inner && unread.Size() > size &&
        StartsLikeAPacket(unread.Sub(size))) {
        uint16_t innerLength = 0;
        if (!unread.Has(size, kYmsgHeaderSize) || !IsYmsgSignature(unread.Sub(size))) {
            *pKnown = false;
            return static_cast<uint32_t>(size + kYmsgHeaderSize);
        }
        unread.GetU16BE(size + kYmsgOffsetLength, &innerLength);
        size += kYmsgHeaderSize + static_cast<size_t>(innerLength);
    }
    return static_cast<uint32_t>(size);
}

} // namespace

bool IsYmsgSignature(const CYmsgByteView& bytes)
{
    return bytes.Matches(0, kYmsgSignature, sizeof(kYmsgSignature));
}

CYmsgServiceSocket::CYmsgServiceSocket()
    : m_pSource(nullptr), m_pDestination(nullptr), m_nDirection(99), m_pUnstored(nullptr), m_nUnstoredSize(0),
      m_nExpectedSize(0), m_bWaitingForMore(false)
{
}

CYmsgServiceSocket::~CYmsgServiceSocket() { ReleaseUnstored(); }

void CYmsgServiceSocket::ReleaseUnstored()
{
    delete[] m_pUnstored;
    m_pUnstored = nullptr;
    m_nUnstoredSize = 0;
}

void CYmsgServiceSocket::SetSource(CBufferedSocket* pSource)
{
    if (!pSource)
        KXLOG(Error, "Source socket pointer is NULL");
    m_pSource = pSource;
}

void CYmsgServiceSocket::SetDestination(CBufferedSocket* pDestination)
{
    if (!pDestination)
        KXLOG(Error, "Destination socket pointer is NULL");
    m_pDestination = pDestination;
}

void CYmsgServiceSocket::SetDirection(int direction) { m_nDirection = direction; }

std::string CYmsgServiceSocket::FormatSocketError(CBufferedSocket* s, int code)
{
    std::string text = "[";
    text += NameOfDirection(m_nDirection);
    text += "] ";
    if (s)
        text += s->GetResultText(code);
    return text;
}

int CYmsgServiceSocket::RecvServicePacket(CYmsgServicePacket& packet)
{
    KXLOG(Trace, "Entering CYmsgServiceSocket::RecvServicePacket");
    if (!m_pSource)
        return -11;
    uint32_t n = m_pSource->GetDataSize();
    if (n == 0) {
        if (m_pSource->ReceiveBuffer() != 0)
            return -11;
        n = m_pSource->GetDataSize();
    }
    // Every outgoing message must reach the scanner whole, also when several arrive in one receive
    // or one is cut by the receive boundary. So a packet is taken alone, and one that fits the
    // receive buffer but has not fully arrived is left unread until the rest comes (the session
    // appends the next arrival to it) instead of being inspected in part. One larger than the
    // buffer is taken as far as it arrived; the session passes its rest on as it comes.
    m_bWaitingForMore = false;
    bool known = false;
    uint32_t wanted = PacketLength(CYmsgByteView(m_pSource->GetData(), n), &known);
    if ((!known || wanted > n) && wanted <= m_pSource->GetReceiveBufferSize() && !m_pSource->IsClosed()) {
        m_bWaitingForMore = true;
        KXLOG(Trace, "Leaving CYmsgServiceSocket::RecvServicePacket");
        return 0;
    }
    m_nExpectedSize = known ? wanted : n;
    if (n > wanted)
        n = wanted;
    uint8_t* scratch = new (std::nothrow) uint8_t[n ? n : 1];
    if (!scratch)
        return -7;
    int r = m_pSource->ReceiveData(scratch, n);
    if (r != 0) {
        KXLOG(Error, "Failed to receive payload: %s", FormatSocketError(m_pSource, r).c_str());
        delete[] scratch;
        return -11;
    }
    if (packet.SetEntirePacketData(scratch, n) != 0 && packet.GetWholePacketSize() == 0 && n != 0) {
        // The bytes are off the source already: keep them, so that SendPacket forwards them and
        // the stream stays intact although the packet could not be stored.
        ReleaseUnstored();
        m_pUnstored = scratch;
        m_nUnstoredSize = n;
    } else {
        delete[] scratch;
    }
    KXLOG(Trace, "Leaving CYmsgServiceSocket::RecvServicePacket");
    return 0;
}

int CYmsgServiceSocket::ReceivePacketContent(CYmsgServicePacket& packet)
{
    KXLOG(Trace, "Entering ReceivePacketContent");
    int result = 0;
    if (packet.GetWholePacketSize() == 0)
        result = RecvServicePacket(packet);
    if (result == 0) {
        if (packet.GetWholePacketSize() == 0 || !packet.GetWholePacket()) {
            result = -1;
        } else {
            // A content cut by the receive boundary is taken as far as it is stored; the parser
            // works on what is there.
            CYmsgByteView content = packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
            packet.ClearContent();
            packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
        }
    }
    KXLOG(Trace, "Leaving ReceivePacketContent, Result=%s", ResultWord(result));
    return result;
}

int CYmsgServiceSocket::ReceiveP2PContent(CYmsgServicePacket& packet)
{
    KXLOG(Trace, "Entering ReceiveP2PContent");
    int result = -1;
    if (packet.GetWholePacketSize() == 0) {
        int r = RecvServicePacket(packet);
        if (r != 0) {
            KXLOG(Trace, "Leaving ReceiveP2PContent, Result=%s", ResultWord(r));
            return r;
        }
    }
    CYmsgByteView whole = packet.GetWholePacketView();
    uint32_t length = packet.GetContentLength();
    size_t innerStart = static_cast<size_t>(kYmsgHeaderSize) + length;
    // The second packet counts only with its whole header stored.
    if (!whole.Empty() && length != 0 && whole.Has(innerStart, kYmsgHeaderSize)) {
        CYmsgByteView inner = whole.Sub(innerStart);
        if (IsYmsgSignature(inner) && m_parser.ParseInnerHeader(packet, inner) == 0) {
            result = 0;
            CYmsgByteView content = inner.Sub(kYmsgHeaderSize, packet.GetContentLength());
            packet.ClearContent();
            packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
        }
    }
    KXLOG(Trace, "Leaving ReceiveP2PContent, Result=%s", ResultWord(result));
    return result;
}

void CYmsgServiceSocket::DumpMasked(const uint8_t* data, uint32_t size)
{
    // Masking works on a copy: the forwarded bytes are never changed. Without memory for the copy
    // the dump is left out rather than written in the clear.
    uint8_t* copy = new (std::nothrow) uint8_t[size ? size : 1];
    if (!copy)
        return;
    if (size)
        memcpy(copy, data, size);
    CYmsgCredentialMask::Apply(copy, size);
    KXDUMP(Info, copy, static_cast<unsigned long>(size));
    delete[] copy;
}

int CYmsgServiceSocket::SendStoredBytes(const uint8_t* data, uint32_t size)
{
    KXLOG(Info, "SendPacket: send packet data");
    DumpMasked(data, size);
    int r = m_pDestination ? m_pDestination->Send(data, size) : -1;
    if (r == 0) {
        KXLOG(Info, "CYmsgServiceSocket::SendPacket: Send data stored in local packet.");
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return 0;
    }
    KXLOG(Error, "Failed to send ymsg packet: %s", FormatSocketError(m_pDestination, r).c_str());
    return -11;
}

int CYmsgServiceSocket::SendPacket(CYmsgServicePacket& packet)
{
    KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Entering send packet.");
    if (packet.GetWholePacketSize() > 0)
        return SendStoredBytes(packet.GetWholePacket(), packet.GetWholePacketSize());
    if (m_pUnstored) {
        // Bytes taken in but not stored go out first and unchanged, ahead of anything newer.
        int r = SendStoredBytes(m_pUnstored, m_nUnstoredSize);
        ReleaseUnstored();
        return r;
    }
    if (!m_pSource || !m_pDestination)
        return -11;
    uint32_t n = m_pSource->GetDataSize();
    if (n == 0) {
        m_pSource->ReceiveBuffer();
        n = m_pSource->GetDataSize();
    }
    KXLOG(Info, "CYmsgServiceSocket::SendPacket: SkipData, size=%d.", static_cast<int>(n));
    int r = m_pSource->ForwardTo(*m_pDestination, n);
    if (r == 0) {
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return 0;
    }
    KXLOG(Error, "Failed to send ymsg packet: %s", FormatSocketError(m_pSource, r).c_str());
    return -11;
}

int CYmsgServiceSocket::FlushSendBuffer()
{
    if (!m_pDestination || !m_pDestination->HasBufferedData())
        return 0;
    int r = m_pDestination->Flush();
    if (r != 0) {
        KXLOG(Error, "Failed to flush send buffer: %s", FormatSocketError(m_pDestination, r).c_str());
        return -11;
    }
    return 0;
}
