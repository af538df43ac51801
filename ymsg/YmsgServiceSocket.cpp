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

const char* NameOfDirection(int direction) {
    for (const DirectionName& entry : kDirectionNames) {
        if (entry.direction == direction)
            return entry.name;
    }
    return "Unknown";
}

const char* ResultWord(int result) { return result == KX_OK ? "SUCCESS" : "FAILURE"; }

} // namespace

bool IsYmsgSignature(const CYmsgByteView& bytes) { return bytes.Matches(0, kYmsgSignature, sizeof(kYmsgSignature)); }

CYmsgServiceSocket::CYmsgServiceSocket()
    : m_pSource(nullptr), m_pDestination(nullptr), m_nDirection(99), m_pDecoder(nullptr), m_bWaitingForMore(false) {}

CYmsgServiceSocket::~CYmsgServiceSocket() {}

void CYmsgServiceSocket::SetSource(CBufferedSocket* pSource) {
    if (!pSource)
        KXLOG(Error, "Source socket pointer is NULL");
    m_pSource = pSource;
}

void CYmsgServiceSocket::SetDestination(CBufferedSocket* pDestination) {
    if (!pDestination)
        KXLOG(Error, "Destination socket pointer is NULL");
    m_pDestination = pDestination;
}

void CYmsgServiceSocket::SetDirection(int direction) { m_nDirection = direction; }

std::string CYmsgServiceSocket::FormatSocketError(CBufferedSocket* s, int code) {
    std::string text = "[";
    text += NameOfDirection(m_nDirection);
    text += "] ";
    if (s)
        text += s->GetResultText(code);
    return text;
}

int CYmsgServiceSocket::RecvServicePacket(CYmsgServicePacket& packet) {
    KXLOG(Trace, "Entering CYmsgServiceSocket::RecvServicePacket");
    m_bWaitingForMore = false;
    m_piece = YmsgPiece();
    if (!m_pSource || !m_pDecoder)
        return KX_ERR_CONNECTION;
    // Every outgoing message must reach the scanner whole, however its bytes are cut or stacked:
    // the framer hands out one unit at a time and holds back a unit to inspect until all of it is
    // there. What the source holds is handed to the framer at once; its bytes stay in the receive
    // buffer, read in place, until the framer asks for more.
    for (;;) {
        const YmsgDecodeStatus status = m_pDecoder->Next(&m_piece);
        if (m_pDecoder->Failed())
            return KX_ERR_NO_MEMORY;
        if (status != YmsgDecodeStatus::NeedMore)
            break;
        const uint32_t unread = m_pSource->GetDataSize();
        if (unread != 0) {
            m_pDecoder->Feed(CYmsgByteView(m_pSource->GetData(), unread));
            m_pSource->DiscardData(unread);
            continue;
        }
        if (m_pSource->IsClosed() && !m_pDecoder->Finished()) {
            // The sender is gone: what is held goes on (a unit to inspect after its scan).
            m_pDecoder->Finish();
            continue;
        }
        m_bWaitingForMore = true;
        KXLOG(Trace, "Leaving CYmsgServiceSocket::RecvServicePacket");
        return 0;
    }
    // The record refers to the unit where the framer holds it: it stays there until the framer's
    // next call, after the unit was scanned and sent.
    if (m_piece.status == YmsgDecodeStatus::Packet && m_piece.whole &&
        packet.ReferToEntirePacketData(m_piece.bytes.Data(), static_cast<uint32_t>(m_piece.bytes.Size())) != 0)
        return KX_ERR_NO_MEMORY;
    KXLOG(Trace, "Leaving CYmsgServiceSocket::RecvServicePacket");
    return 0;
}

int CYmsgServiceSocket::ReceivePacketContent(CYmsgServicePacket& packet) {
    KXLOG(Trace, "Entering ReceivePacketContent");
    int result = 0;
    if (packet.GetWholePacketSize() == 0)
        result = RecvServicePacket(packet);
    if (result == KX_OK) {
        if (packet.GetWholePacketSize() == 0 || !packet.GetWholePacket()) {
            result = KX_RECORD_NOTHING;
        } else {
            // Only a whole unit is stored, so its content is all there; the view keeps to the
            // stored bytes all the same.
            CYmsgByteView content = packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
            packet.ClearContent();
            packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
        }
    }
    KXLOG(Trace, "Leaving ReceivePacketContent, Result=%s", ResultWord(result));
    return result;
}

int CYmsgServiceSocket::ReceiveP2PContent(CYmsgServicePacket& packet) {
    KXLOG(Trace, "Entering ReceiveP2PContent");
    int result = KX_RECORD_NOTHING;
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

void CYmsgServiceSocket::Dump(const uint8_t* data, uint32_t size) {
    if (!KXLOG_WRITTEN(Info)) {
        KXDUMP(Info, data, static_cast<unsigned long>(size));
        return;
    }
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

int CYmsgServiceSocket::SendStoredBytes(const uint8_t* data, uint32_t size) {
    KXLOG(Info, "SendPacket: send packet data");
    Dump(data, size);
    int r = m_pDestination ? m_pDestination->Send(data, size) : KX_SOCKET_CLOSED;
    if (r == KX_SOCKET_OK) {
        KXLOG(Info, "CYmsgServiceSocket::SendPacket: Send data stored in local packet.");
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return 0;
    }
    KXLOG(Error, "Failed to send ymsg packet: %s", FormatSocketError(m_pDestination, r).c_str());
    return KX_ERR_CONNECTION;
}

int CYmsgServiceSocket::SendPacket(CYmsgServicePacket& packet) {
    KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Entering send packet.");
    if (packet.GetWholePacketSize() > 0)
        return SendStoredBytes(packet.GetWholePacket(), packet.GetWholePacketSize());
    // Not stored: bytes between packets, or a piece of a packet that is not inspected.
    const uint32_t n = static_cast<uint32_t>(m_piece.bytes.Size());
    if (n == 0) {
        KXLOG(Trace, "CYmsgServiceSocket::SendPacket: Leaving send packet.");
        return 0;
    }
    KXLOG(Info, "CYmsgServiceSocket::SendPacket: SkipData, size=%d.", static_cast<int>(n));
    return SendStoredBytes(m_piece.bytes.Data(), n);
}

int CYmsgServiceSocket::FlushSendBuffer() {
    if (!m_pDestination || !m_pDestination->HasBufferedData())
        return 0;
    int r = m_pDestination->Flush();
    if (r != 0) {
        KXLOG(Error, "Failed to flush send buffer: %s", FormatSocketError(m_pDestination, r).c_str());
        return KX_ERR_CONNECTION;
    }
    return 0;
}
