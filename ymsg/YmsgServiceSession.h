// CYmsgServiceSession: the worker of a YMSG connection. Every arrival is taken in as one packet;
// outbound chat messages (service types 6, 75, 79) are parsed and shown to the host's scanner, and
// a rejected one is dropped while everything else is forwarded unchanged.
#pragma once

#include <cstdint>

#include "WorkerSession.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"
#include "YmsgServiceSocket.h"

class CBufferedSocket;

class CYmsgServiceSession : public CWorkerSession {
public:
    enum Direction { kOutbound = 0, kInbound = 1, kUnclear = 99 };

    CYmsgServiceSession();
    ~CYmsgServiceSession() override;

    // True when the first bytes on s read "YMSG" (receives once when nothing is unread; never
    // consumes). Called before the worker exists.
    static bool IsTargetSession(CBufferedSocket& s);

    // Takes in what arrived on socket `index` and, for an outbound message, scans it. 0, -1 (no
    // packet to decode), -3 (no session), -7, -11.
    int ScanPacket(int index) override;
    // Forwards the packet at hand, or only what followed a blocked packet. 0, -11.
    int SendPacket() override;

    // mode: the connection's inspectionMode; index: the socket the data came from. 0, 1 or 99.
    int GetPacketDirection(uint32_t mode, int index);
    // Extracts the content of an inspected type and scans it. 0, -1, or a receive failure.
    int ProcessPacket(uint16_t serviceType);
    // Parses the content and asks the scanner; sets m_bBlock on a verdict of 3. 0 or -1.
    int ProcessMsgService();

    // For tests: bytes of a blocked packet still to be dropped from socket `index`'s arrivals.
    uint32_t GetPendingDrop(int index) const { return m_nDropPending[index & 1]; }

private:
    // Drops from the front of src the bytes that remain of a blocked packet; returns false when
    // the source could not be read.
    bool DropPendingBytes(CBufferedSocket& src, int index);
    // Passes on, uninspected, the rest of a packet that was larger than the receive buffer.
    bool ForwardPendingBytes(CBufferedSocket& src, CBufferedSocket& dst, int index);

    bool m_bBlock;
    CYmsgServicePacket m_packet;
    CYmsgServiceSocket m_socket;
    CYmsgPacketParser m_parser;
    int32_t m_nDirection;

    // Socket index of the packet at hand.
    int m_nSourceIndex;
    // Wire size of the blocked packet (outer and inner packet for 75 and 79); valid with m_bBlock.
    uint32_t m_nBlockedSize;
    // Length field of the packet's own header: for 75 and 79 it is replaced by the inner one's.
    uint32_t m_nOuterLength;
    // Per socket index: bytes of a blocked packet that have not arrived yet and are to be dropped.
    uint32_t m_nDropPending[2];
    // Per side: bytes of a forwarded packet still to come (it did not fit the receive buffer).
    uint32_t m_nForwardPending[2];
    // The arrival was used up by dropping: SendPacket has nothing to send and must not receive.
    bool m_bNothingToSend;
};
