// CYmsgServiceSocket: the YMSG worker's view of its session's two buffered sockets. It hands what
// arrived on the source to the inspection decision, one unit (or piece of a flowing unit) at a
// time, and applies the decision: forwards the bytes unchanged, or flushes what waits.
#pragma once

#include <cstdint>
#include <string>

#include "YmsgInspector.h"

class CBufferedSocket;

class CYmsgServiceSocket {
public:
    CYmsgServiceSocket();
    virtual ~CYmsgServiceSocket();
    CYmsgServiceSocket(const CYmsgServiceSocket&) = delete;
    CYmsgServiceSocket& operator=(const CYmsgServiceSocket&) = delete;

    // Set before every packet; a null socket is logged and stored all the same.
    void SetSource(CBufferedSocket* pSource);
    void SetDestination(CBufferedSocket* pDestination);
    // The flow of the packet at hand; it names it in error texts only.
    void SetDirection(YmsgFlow flow);

    // The decision on the next unit of the source's stream (`side` of the inspector),
    // feeding it the source's unread bytes (it never receives: the session does) and, once the
    // source is closed, ending the stream. NeedMore when the arrival is used up; Fail with
    // KX_ERR_CONNECTION without a source.
    YmsgDecision RecvServicePacket(CYmsgInspector& inspector, KxSide side);
    // Forwards a Forward decision's bytes (a stored unit, or else a piece that flows). KX_OK,
    // KX_ERR_CONNECTION.
    KxResult SendPacket(const YmsgDecision& decision);
    // Pushes out what waits in the destination's send buffer. KX_OK, KX_ERR_CONNECTION.
    KxResult FlushSendBuffer();
    // "[<flow>] <result text of s>".
    std::string FormatSocketError(CBufferedSocket* s, KxSocketResult code);

private:
    // Forwards data[0..size) (dumped at level 16 with credentials masked). KX_OK, KX_ERR_CONNECTION.
    KxResult SendStoredBytes(const uint8_t* data, uint32_t size);
    void Dump(const uint8_t* data, uint32_t size);

    CBufferedSocket* m_pSource;
    CBufferedSocket* m_pDestination;
    YmsgFlow m_flow;
};
