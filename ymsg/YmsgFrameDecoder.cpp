#include "YmsgFrameDecoder.h"

namespace {

// A hold larger than this is given back once it is empty: one long message must not pin its
// memory for the rest of the session.
const size_t kKeptHoldCapacity = 16 * 1024;
const size_t kMinHoldCapacity = 256;

size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

} // namespace

CYmsgFrameDecoder::CYmsgFrameDecoder()
    : m_nInputPos(0), m_nHoldUsed(0), m_nFlowLeft(0), m_bCollect(false), m_bInnerPending(false), m_bMoreInput(false),
      m_bFinished(false), m_bFailed(false) {}

CYmsgFrameDecoder::~CYmsgFrameDecoder() {}

bool CYmsgFrameDecoder::Hold(const uint8_t* data, size_t size) {
    return m_hold.Append(data, size, kMinHoldCapacity, kMaxUnit);
}

void CYmsgFrameDecoder::DropUsedHold() {
    if (m_nHoldUsed == 0)
        return;
    m_hold.Consume(m_nHoldUsed);
    m_nHoldUsed = 0;
    if (m_hold.Size() == 0)
        m_hold.Trim(kKeptHoldCapacity);
}

void CYmsgFrameDecoder::Feed(const CYmsgByteView& bytes) {
    DropUsedHold();
    // Unread input goes behind what is held, so nothing changes order.
    if (m_nInputPos < m_input.Size() && !Hold(m_input.Data() + m_nInputPos, m_input.Size() - m_nInputPos))
        m_bFailed = true;
    m_input = bytes;
    m_nInputPos = 0;
}

CYmsgFrameDecoder::Frame CYmsgFrameDecoder::Make(FrameKind kind, size_t size, uint16_t service) {
    Frame frame = {kind, size, service, false, false};
    return frame;
}

CYmsgFrameDecoder::Frame CYmsgFrameDecoder::Classify(const CYmsgByteView& view) const {
    const size_t n = view.Size();
    const size_t signature = Smaller(n, sizeof(kYmsgSignature));
    if (!view.Matches(0, kYmsgSignature, signature)) {
        // Not a packet: the run ends where a signature begins.
        const size_t next = view.Find(kYmsgSignature, sizeof(kYmsgSignature), 1);
        if (next != CYmsgByteView::npos)
            return Make(FrameKind::Other, next);
        if (m_bFinished)
            return Make(FrameKind::Other, n);
        // Up to three trailing bytes may be the start of one: they wait for what follows.
        size_t tail = 0;
        for (size_t k = Smaller(sizeof(kYmsgSignature) - 1, n - 1); k > 0; --k) {
            if (view.Matches(n - k, kYmsgSignature, k)) {
                tail = k;
                break;
            }
        }
        return Make(FrameKind::Other, n - tail);
    }
    if (n < kYmsgHeaderSize)
        return m_bFinished ? Make(FrameKind::Other, n) : Make(FrameKind::NeedMore, kYmsgHeaderSize);
    uint16_t length = 0;
    uint16_t service = 0;
    view.GetU16BE(kYmsgOffsetLength, &length);
    view.GetU16BE(kYmsgOffsetService, &service);
    const size_t size = kYmsgHeaderSize + static_cast<size_t>(length);
    const YmsgInspectedService* inspected = m_bCollect ? FindInspectedService(service, m_scope) : nullptr;
    const bool late = m_bCollect && m_bInnerPending;
    if (!inspected && !late)
        return Make(FrameKind::Flow, size, service);
    // The packet inside a peer-to-peer packet starts right after the outer content; with a length
    // of 0 there is no content to put one behind, and what follows is a unit of its own.
    const bool inner = inspected && inspected->source == YmsgContentSource::Inner && length != 0;
    Frame frame = ClassifyCollected(view, size, inner, service);
    frame.late = late && frame.kind == FrameKind::Collect;
    return frame;
}

CYmsgFrameDecoder::Frame CYmsgFrameDecoder::ClassifyCollected(const CYmsgByteView& view, size_t outerSize, bool inner,
                                                              uint16_t service) const {
    const size_t n = view.Size();
    // Cut by the end of the stream: what there is goes as the unit.
    const Frame cut = Make(FrameKind::Collect, n, service);
    if (n < outerSize)
        return m_bFinished ? cut : Make(FrameKind::NeedMore, outerSize);
    const Frame outerAlone = Make(FrameKind::Collect, outerSize, service);
    if (!inner)
        return outerAlone;
    if (n == outerSize) {
        if (m_bFinished)
            return outerAlone;
        // Bytes that have arrived behind it are waited for; none at all: it goes alone.
        if (m_bMoreInput)
            return Make(FrameKind::NeedMore, outerSize + sizeof(kYmsgSignature));
        Frame alone = outerAlone;
        alone.innerPending = true;
        return alone;
    }
    const CYmsgByteView next = view.Sub(outerSize);
    if (!next.Matches(0, kYmsgSignature, Smaller(next.Size(), sizeof(kYmsgSignature))))
        return outerAlone;
    // At the end of the stream only a whole header makes a packet of what follows.
    if (next.Size() < kYmsgHeaderSize)
        return m_bFinished ? outerAlone : Make(FrameKind::NeedMore, outerSize + kYmsgHeaderSize);
    uint16_t innerLength = 0;
    uint16_t innerService = 0;
    next.GetU16BE(kYmsgOffsetLength, &innerLength);
    next.GetU16BE(kYmsgOffsetService, &innerService);
    const size_t total = outerSize + kYmsgHeaderSize + static_cast<size_t>(innerLength);
    if (n < total)
        return m_bFinished ? cut : Make(FrameKind::NeedMore, total);
    Frame pair = Make(FrameKind::Collect, total, service);
    // A peer-to-peer packet inside one has a packet of its own behind it, as the peer may read it.
    const YmsgInspectedService* nested = FindInspectedService(innerService, m_scope);
    pair.innerPending = nested && nested->source == YmsgContentSource::Inner && innerLength != 0;
    return pair;
}

YmsgDecodeStatus CYmsgFrameDecoder::Emit(const Frame& frame, const CYmsgByteView& view, YmsgPiece* piece) {
    const bool fromHold = m_hold.Size() != 0;
    size_t size = frame.size;
    if (frame.kind == FrameKind::Flow) {
        size = Smaller(frame.size, view.Size());
        m_nFlowLeft = frame.size - size;
    }
    piece->bytes = view.Sub(0, size);
    if (frame.kind == FrameKind::Other) {
        piece->status = YmsgDecodeStatus::Other;
    } else {
        piece->status = YmsgDecodeStatus::Packet;
        piece->first = true;
        piece->whole = frame.kind == FrameKind::Collect;
        piece->lateInner = frame.late;
        piece->service = frame.service;
    }
    m_bInnerPending = frame.innerPending;
    if (fromHold)
        m_nHoldUsed = size;
    else
        m_nInputPos += size;
    return piece->status;
}

YmsgDecodeStatus CYmsgFrameDecoder::Fail(YmsgPiece* piece) {
    m_bFailed = true;
    *piece = YmsgPiece();
    return YmsgDecodeStatus::NeedMore;
}

YmsgDecodeStatus CYmsgFrameDecoder::Next(YmsgPiece* piece) {
    DropUsedHold();
    *piece = YmsgPiece();
    if (m_bFailed)
        return YmsgDecodeStatus::NeedMore;
    const CYmsgByteView input = m_input.Sub(m_nInputPos);

    if (m_nFlowLeft > 0) {
        // The rest of a flowing packet: held bytes first, they came before the input.
        const bool fromHold = m_hold.Size() != 0;
        const CYmsgByteView source = fromHold ? m_hold.View() : input;
        const size_t k = Smaller(m_nFlowLeft, source.Size());
        if (k == 0)
            return YmsgDecodeStatus::NeedMore;
        m_bInnerPending = false;
        piece->status = YmsgDecodeStatus::Packet;
        piece->bytes = source.Sub(0, k);
        m_nFlowLeft -= k;
        if (fromHold)
            m_nHoldUsed = k;
        else
            m_nInputPos += k;
        return YmsgDecodeStatus::Packet;
    }

    while (m_hold.Size() != 0) {
        // A unit began in an earlier feed: complete it in the hold, taking from the input only
        // what it still needs.
        const CYmsgByteView held = m_hold.View();
        m_bMoreInput = m_nInputPos < m_input.Size();
        const Frame frame = Classify(held);
        m_bMoreInput = false;
        if (frame.kind != FrameKind::NeedMore)
            return Emit(frame, held, piece);
        const CYmsgByteView rest = m_input.Sub(m_nInputPos);
        if (rest.Empty())
            return YmsgDecodeStatus::NeedMore;
        const size_t take = Smaller(frame.size - m_hold.Size(), rest.Size());
        if (!Hold(rest.Data(), take))
            return Fail(piece);
        m_nInputPos += take;
    }

    if (input.Empty())
        return YmsgDecodeStatus::NeedMore;
    const Frame frame = Classify(input);
    if (frame.kind != FrameKind::NeedMore)
        return Emit(frame, input, piece);
    if (!Hold(input.Data(), input.Size()))
        return Fail(piece);
    m_nInputPos = m_input.Size();
    return YmsgDecodeStatus::NeedMore;
}
