// CYmsgServiceSocket: the YMSG worker's view of its session's two buffered sockets. It takes the
// source's bytes through the direction's framer, one unit (or piece of a flowing unit) at a time,
// stores a unit to inspect in the packet, extracts the content to inspect, and forwards what it
// took unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "YmsgByteView.h"
#include "YmsgFrameDecoder.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"

class CBufferedSocket;

// True when bytes start with the four characters "YMSG" (false when fewer are stored).
bool IsYmsgSignature(const CYmsgByteView& bytes);

class CYmsgServiceSocket {
public:
    CYmsgServiceSocket();
    virtual ~CYmsgServiceSocket();
    CYmsgServiceSocket(const CYmsgServiceSocket&) = delete;
    CYmsgServiceSocket& operator=(const CYmsgServiceSocket&) = delete;

    // Set before every packet; a null socket is logged and stored all the same.
    void SetSource(CBufferedSocket* pSource);
    void SetDestination(CBufferedSocket* pDestination);
    // 0 outbound, 1 inbound, 99 unclear; names the side in error texts only.
    void SetDirection(int direction);

    // The framer of the source's direction; not owned. Set before every packet.
    void SetDecoder(CYmsgFrameDecoder* pDecoder) { m_pDecoder = pDecoder; }

    // Takes the next piece of the source's stream off the framer, feeding it the source's unread
    // bytes (it never receives: the session does) and, once the source is
    // closed, ending the stream. A whole unit to inspect is stored in the packet, which refers to
    // it where the framer holds it: the packet must be reset before the next call. KX_OK;
    // KX_ERR_NO_MEMORY when the framer could not keep the bytes (nothing is forwarded then);
    // KX_ERR_CONNECTION without a source or framer. IsWaitingForMore tells when the arrival is used up.
    int RecvServicePacket(CYmsgServicePacket& packet);
    // Type 6: copies the packet's own content (as much of it as is stored). KX_OK,
    // KX_RECORD_NOTHING (no packet stored), or a RecvServicePacket failure.
    int ReceivePacketContent(CYmsgServicePacket& packet);
    // Types 75 and 79: the header and content of the second packet that follows the first one's
    // content replace the packet's. KX_OK, KX_RECORD_NOTHING (no second packet with its 20 header
    // bytes stored), or a RecvServicePacket failure.
    int ReceiveP2PContent(CYmsgServicePacket& packet);
    // Forwards the stored unit, or else the piece last taken. KX_OK, KX_ERR_CONNECTION.
    int SendPacket(CYmsgServicePacket& packet);
    // Pushes out what waits in the destination's send buffer. KX_OK, KX_ERR_CONNECTION.
    int FlushSendBuffer();
    // "[<direction>] <result text of s>".
    std::string FormatSocketError(CBufferedSocket* s, int code);

    // The piece last taken (its bytes are valid until the next RecvServicePacket).
    const YmsgPiece& GetPiece() const { return m_piece; }
    // True when the last RecvServicePacket found nothing more to take until the next arrival.
    bool IsWaitingForMore() const { return m_bWaitingForMore; }

private:
    // Forwards data[0..size) (dumped at level 16 with credentials masked). KX_OK, KX_ERR_CONNECTION.
    int SendStoredBytes(const uint8_t* data, uint32_t size);
    void Dump(const uint8_t* data, uint32_t size);

    CYmsgPacketParser m_parser;
    CBufferedSocket* m_pSource;
    CBufferedSocket* m_pDestination;
    int32_t m_nDirection;
    CYmsgFrameDecoder* m_pDecoder;
    YmsgPiece m_piece;
    bool m_bWaitingForMore;
};
