// CYmsgServiceSession: the worker of a YMSG connection. Each direction's stream is cut into units
// by a framer of its own; outbound chat messages (service types 6, 75, 79) come out whole, are
// parsed and shown to the host's scanner, and a rejected one is dropped alone, while every other
// byte is forwarded unchanged and in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "WorkerSession.h"
#include "YmsgFrameDecoder.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"
#include "YmsgServiceSocket.h"

class CBufferedSocket;
class IYmsgScanner;

class CYmsgServiceSession : public CWorkerSession {
public:
    enum Direction { kOutbound = 0, kInbound = 1, kUnclear = 99 };

    // scanner: where messages are scanned (the session); not owned; null scans nothing.
    explicit CYmsgServiceSession(IYmsgScanner* pScanner = nullptr);
    ~CYmsgServiceSession() override;

    // True when the first bytes on s read "YMSG" (receives once when nothing is unread; never
    // consumes). Called before the worker exists.
    static bool IsTargetSession(CBufferedSocket& s);

    // Takes the next unit (or piece of one) of what arrived on socket `index` and, for an outbound
    // message, scans it. KX_OK, KX_RECORD_NOTHING (a header that could not be decoded: logged, the
    // unit flows on), KX_ERR_NULL_SESSION, KX_ERR_NO_MEMORY, KX_ERR_CONNECTION.
    int ScanPacket(int index) override;
    // Forwards the piece at hand, drops a blocked unit, or, once the arrival is used up, flushes
    // the destination. KX_OK, KX_ERR_NO_MEMORY (the stream could no longer be framed or a message
    // not be scanned), KX_ERR_CONNECTION.
    int SendPacket() override;
    // True until the arrival is used up.
    bool HasMore(int direction) override;

    // mode: the connection's inspectionMode; index: the socket the data came from. 0, 1 or 99.
    int GetPacketDirection(uint32_t mode, int index);
    // Extracts the content of an inspected type and scans it. KX_OK, KX_RECORD_NOTHING,
    // KX_RECORD_NO_MEMORY, or a RecvServicePacket failure.
    int ProcessPacket(uint16_t serviceType);
    // Parses the content and asks the scanner once per recipient; sets m_bBlock when a verdict is
    // 3. KX_OK, KX_RECORD_NOTHING (no content), KX_RECORD_NO_MEMORY.
    int ProcessMsgService();

    // Bytes held back on socket `index`'s side, waiting for the rest of their unit.
    size_t GetHeld(int index) const { return m_decoders[index & 1].Held(); }

private:
    // Asks the scanner about the packet's scan record once per recipient; sets m_bBlock.
    void ScanRecord(const CYmsgServicePacket& packet);
    // Scans the packet at hand as the inner packet of the peer-to-peer packet before it. KX_OK or
    // KX_ERR_NO_MEMORY.
    int ScanLateInner();

    bool m_bBlock;
    CYmsgServicePacket m_packet;
    CYmsgServiceSocket m_socket;
    CYmsgPacketParser m_parser;
    int32_t m_nDirection;

    IYmsgScanner* m_pScanner;
    // Scratch record for ScanLateInner.
    CYmsgServicePacket m_lateInner;
    // One framer per socket index; each collects only when its side is the outbound one.
    CYmsgFrameDecoder m_decoders[2];
    bool m_bDecoderReady[2];
    // A failure that ends the session at the next SendPacket (the stream cannot be framed or
    // inspected any more, and forwarding it uninspected would let a message through).
    int m_nFailure;
};
