// CYmsgFrameDecoder: cuts one side's YMSG stream into units, with no sockets and no logging.
// A unit is a whole packet (for the peer-to-peer types 75 and 79 with a length other than 0, the
// packet together with the packet that follows its content), or a run of bytes that does not start
// like a packet, which ends where the next "YMSG" signature begins.
//
// Units to inspect (the service types of kYmsgInspectedServices, when the decoder collects) come out
// whole, collected up to the largest size their headers can state. Every other unit flows as it
// arrives: a packet once its 20 header bytes are there, a run of other bytes less at most three
// trailing bytes that may begin a signature. The result is the same however the stream is cut, with
// one exception made for latency: a peer-to-peer packet whose content is complete and behind which
// nothing has arrived yet (a typing notice has no packet inside) is not held back; it comes out
// alone, and the packet that follows it, whenever it comes and whatever its type, comes out whole
// as a late inner packet, to be inspected as the peer may read it. The same holds for the packet
// behind a unit whose inner packet is a peer-to-peer packet itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "YmsgByteBuffer.h"
#include "YmsgByteView.h"
#include "YmsgTypes.h"

// What Next found. Not an error code: NeedMore only asks for more bytes.
enum class YmsgDecodeStatus {
    Packet,   // bytes of a packet (whole when `whole` is set, else one piece of a flowing packet)
    Other,    // bytes that are not part of a packet
    NeedMore, // nothing more until more bytes are fed (or Finish is called)
};

struct YmsgPiece {
    YmsgDecodeStatus status = YmsgDecodeStatus::NeedMore;
    // Valid until the next call of Feed, Next or Finish.
    CYmsgByteView bytes;
    // Packet only: the piece holds the packet's 20 header bytes at its start.
    bool first = false;
    // Packet only: a collected unit to inspect, all of it in `bytes`.
    bool whole = false;
    // Packet with `whole` only: the packet right behind a peer-to-peer packet that came out alone.
    bool lateInner = false;
    // Packet with `first` only: the service type in the header.
    uint16_t service = 0;
};

class CYmsgFrameDecoder {
public:
    // The largest collected unit: two packets of the largest length.
    static constexpr size_t kMaxUnit = 2 * (kYmsgHeaderSize + 0xFFFF);

    CYmsgFrameDecoder();
    ~CYmsgFrameDecoder();
    CYmsgFrameDecoder(const CYmsgFrameDecoder&) = delete;
    CYmsgFrameDecoder& operator=(const CYmsgFrameDecoder&) = delete;

    // collect: units of the inspected types come out whole (the outbound side); otherwise
    // every packet flows. Set before the first Feed.
    void SetCollect(bool collect) { m_bCollect = collect; }
    // Which services' units are collected whole: those `scope` inspects. Set before the first Feed.
    void SetScope(YmsgScope scope) { m_scope = scope; }

    // Offers the next bytes of the stream. They are read in place and must stay valid until Next
    // returns NeedMore; by then the decoder has copied what it keeps. Feeding while earlier bytes
    // are still unread keeps them (in order) all the same.
    void Feed(const CYmsgByteView& bytes);
    // The next piece, or NeedMore. After Finish, what is held comes out (an incomplete unit to
    // inspect as a whole packet, as far as it came; anything else as Other), then NeedMore for good.
    YmsgDecodeStatus Next(YmsgPiece* piece);
    // The stream has ended: nothing more will be fed.
    void Finish() { m_bFinished = true; }

    bool Finished() const { return m_bFinished; }
    // Bytes held back, waiting for the rest of their unit.
    size_t Held() const { return m_hold.Size() - m_nHoldUsed; }
    // Bytes reserved for holding, what the framer costs its session beyond the object itself: at
    // most 16 KiB once nothing is held, whatever size the units had.
    size_t HoldCapacity() const { return m_hold.Capacity(); }
    // True once a copy could not be made for lack of memory: the stream can no longer be cut.
    bool Failed() const { return m_bFailed; }

private:
    enum class FrameKind { NeedMore, Collect, Flow, Other };
    struct Frame {
        FrameKind kind;
        size_t size;       // NeedMore: bytes needed in all; else the unit's size
        uint16_t service;  // Collect and Flow
        bool late;         // Collect: the packet behind a peer-to-peer packet that came out alone
        bool innerPending; // Collect: a peer-to-peer packet out alone; the next packet is its inner
    };

    // What the bytes at the front of view are, as far as they tell.
    Frame Classify(const CYmsgByteView& view) const;
    Frame ClassifyCollected(const CYmsgByteView& view, size_t outerSize, bool inner, uint16_t service) const;
    static Frame Make(FrameKind kind, size_t size, uint16_t service = 0);
    YmsgDecodeStatus Emit(const Frame& frame, const CYmsgByteView& view, YmsgPiece* piece);
    YmsgDecodeStatus Fail(YmsgPiece* piece);
    bool Hold(const uint8_t* data, size_t size);
    void DropUsedHold();

    CYmsgByteView m_input;
    size_t m_nInputPos;
    // The bytes of a unit that began in an earlier feed.
    CYmsgByteBuffer m_hold;
    // Bytes at the front of the hold that the last piece handed out.
    size_t m_nHoldUsed;
    // Bytes of a flowing packet still to come.
    size_t m_nFlowLeft;
    bool m_bCollect;
    YmsgScope m_scope = YmsgScope::Messages;
    // The last unit was a peer-to-peer packet that came out alone.
    bool m_bInnerPending;
    // While the hold is classified: more input follows it (so the hold's end is not the stream's).
    bool m_bMoreInput;
    bool m_bFinished;
    bool m_bFailed;
};
