// CYmsgServiceSocket: the YMSG worker's view of its session's two buffered sockets. It takes in
// everything unread on the source as one packet, extracts the content to inspect, and forwards the
// stored bytes unchanged (or passes the raw stream through when nothing could be stored).
#pragma once

#include <cstdint>
#include <string>

#include "YmsgByteView.h"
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

    // Moves every unread source byte (receiving once when there are none) into the packet.
    // 0, -7 (no scratch memory), -11 (receive failed or the source closed). When the packet could
    // not keep the bytes, 0 all the same: they wait here and SendPacket forwards them.
    int RecvServicePacket(CYmsgServicePacket& packet);
    // Type 6: copies the packet's own content (as much of it as is stored). 0, -1, or a
    // RecvServicePacket failure.
    int ReceivePacketContent(CYmsgServicePacket& packet);
    // Types 75 and 79: the header and content of the second packet that follows the first one's
    // content replace the packet's. 0, -1 (no second packet with its 20 header bytes stored), or
    // a RecvServicePacket failure.
    int ReceiveP2PContent(CYmsgServicePacket& packet);
    // Forwards the stored bytes, or, with none stored, the bytes kept from a failed store or else
    // the source's unread bytes. 0, -11.
    int SendPacket(CYmsgServicePacket& packet);
    // Forwards data[0..size) as stored bytes (dumped with credentials masked). 0, -11.
    int SendStoredBytes(const uint8_t* data, uint32_t size);
    // Pushes out what waits in the destination's send buffer. 0, -11.
    int FlushSendBuffer();
    // "[<direction>] <result text of s>".
    std::string FormatSocketError(CBufferedSocket* s, int code);

    // Bytes taken from the source that the packet could not keep (waiting to be forwarded).
    uint32_t GetUnstoredSize() const { return m_nUnstoredSize; }
    // The whole size of the packet last taken in, as its header(s) tell; more than what was taken
    // when the packet did not fit the receive buffer.
    uint32_t GetExpectedSize() const { return m_nExpectedSize; }
    // True when RecvServicePacket took nothing because the next packet has not fully arrived yet.
    bool IsWaitingForMore() const { return m_bWaitingForMore; }

private:
    void DumpMasked(const uint8_t* data, uint32_t size);
    void ReleaseUnstored();

    CYmsgPacketParser m_parser;
    CBufferedSocket* m_pSource;
    CBufferedSocket* m_pDestination;
    int32_t m_nDirection;
    uint8_t* m_pUnstored;
    uint32_t m_nUnstoredSize;
    uint32_t m_nExpectedSize;
    bool m_bWaitingForMore;
};
