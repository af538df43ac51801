// CYmsgInspector: the inspection decision of a YMSG connection, with no socket. The bytes that
// arrive on each side are fed in as they come; each side's framer cuts its stream into units, and
// for every unit (or piece of a unit that flows) the decision says what becomes of it: forward
// these bytes, drop this unit (an outbound chat message the scanner rejected), need more bytes, or
// fail (the stream can no longer be framed, or a message could not be shown to the scanner, and
// forwarding it uninspected would let it through). The worker applies the decisions to the
// sockets; tests and the fuzz target ask for them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KxSide.h"
#include "ResultCodes.h"
#include "YmsgByteView.h"
#include "YmsgFlow.h"
#include "YmsgFrameDecoder.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"

class IYmsgScanner;

// True when bytes start with the four characters "YMSG" (false when fewer are stored).
bool IsYmsgSignature(const CYmsgByteView& bytes);

enum class YmsgVerdict {
    Forward,  // send `bytes` on, unchanged
    Drop,     // `bytes` are a blocked unit: they go nowhere
    NeedMore, // nothing more until the side is fed (or finished)
    Fail,     // the session must end: `result` says why
};

struct YmsgDecision {
    YmsgVerdict verdict = YmsgVerdict::NeedMore;
    // Forward and Drop: the bytes, valid until the side's next Feed, Finish or Next.
    CYmsgByteView bytes;
    // Forward and Drop: a unit held whole for inspection, which the packet record refers to;
    // otherwise a piece that flows as it arrives.
    bool stored = false;
    // Fail: why the session ends (KX_ERR_NO_MEMORY; the worker's KX_ERR_CONNECTION without a
    // source). Forward: KX_OK, or KX_ERR_NO_PACKET when a header could not be decoded (the unit
    // flows on).
    KxResult result = KX_OK;
};

class CYmsgInspector {
public:
    // scanner: asked about every outbound message; not owned; null scans nothing. mode: the
    // connection's inspectionMode, which tells the outbound side. scope: which services are read.
    CYmsgInspector(IYmsgScanner* pScanner, uint32_t inspectionMode, YmsgScope scope = YmsgScope::Messages);
    CYmsgInspector(const CYmsgInspector&) = delete;
    CYmsgInspector& operator=(const CYmsgInspector&) = delete;

    // Offers the next bytes that arrived on `side`. They are read in place and must stay valid
    // and unchanged until Next for that side says NeedMore; by then what is kept is copied. Feed
    // only after NeedMore (earlier, the unread bytes are copied to keep their order).
    void Feed(KxSide side, const CYmsgByteView& bytes);
    // The sender on `side` is gone: what is held comes out (a unit to inspect as far as it came).
    void Finish(KxSide side);
    bool Finished(KxSide side) const { return m_sides[IndexOf(side)].decoder.Finished(); }
    // What becomes of the next unit or piece of `side`'s stream. Scans an outbound message
    // (through the scanner) before the decision is given.
    YmsgDecision Next(KxSide side);

    // Bytes held back on `side`, waiting for the rest of their unit.
    size_t Held(KxSide side) const { return m_sides[IndexOf(side)].decoder.Held(); }

private:
    struct Side {
        CYmsgFrameDecoder decoder;
        YmsgFlow flow;
    };

    // The steps of the decision on the unit at hand (the packet record), in their order.
    // Extracts the content of an inspected type and scans it. KX_RECORD_OK, KX_RECORD_NOTHING,
    // KX_RECORD_NO_MEMORY.
    KxRecordResult ProcessPacket(uint16_t serviceType);
    // Parses the content and asks the scanner once per recipient; a verdict of 3 blocks the unit.
    // KX_RECORD_OK, KX_RECORD_NOTHING (no content), KX_RECORD_NO_MEMORY.
    KxRecordResult ProcessMsgService();

    // Type 6: the packet's own content (as much of it as is stored). KX_RECORD_OK, or
    // KX_RECORD_NOTHING when no packet is stored.
    KxRecordResult ReceivePacketContent(CYmsgServicePacket& packet);
    // Types 75 and 79: the header and content of the second packet, which follows the first one's
    // content, replace the packet's. KX_RECORD_OK, or KX_RECORD_NOTHING without a second packet
    // whose 20 header bytes are stored.
    KxRecordResult ReceiveP2PContent(CYmsgServicePacket& packet);
    // Asks the scanner about the packet's scan record once per recipient; sets m_bBlock.
    void ScanRecord(const CYmsgServicePacket& packet);
    // Scans the unit at hand as the inner packet of the peer-to-peer packet before it.
    // KX_RECORD_OK or KX_RECORD_NO_MEMORY.
    KxRecordResult ScanLateInner();
    // The decision on a piece that the framer handed out.
    YmsgDecision Decide(const Side& side, const YmsgPiece& piece);
    YmsgDecision Pass(const YmsgPiece& piece, KxResult result = KX_OK) const;

    IYmsgScanner* m_pScanner;
    YmsgScope m_scope;
    Side m_sides[2]; // indexed by side (IndexOf)
    CYmsgPacketParser m_parser;
    CYmsgServicePacket m_packet;
    // Scratch record for ScanLateInner.
    CYmsgServicePacket m_lateInner;
    // The unit at hand is to be dropped.
    bool m_bBlock;
};
