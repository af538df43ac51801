// Fixture of the YMSG session's socket test: a YMSG session, on the recording host of the shared
// test library, whose two sockets are connected over loopback to a test "client" (socket 0) and
// "server" (socket 1). Arrivals are driven through OnReceive, one write at a time.
#pragma once

#include <cstdint>
#include <string>

#include "KxPlatform.h"
#include "KxTestSockets.h"
#include "ProtocolHandler.h"
#include "RecordingHost.h"
#include "YmsgSession.h"

namespace YmsgRig {

// A YMSG session with its sockets attached to loopback peers.
class SessionRig {
public:
    explicit SessionRig(uint32_t inspectionMode = kInspectClientOutbound);
    ~SessionRig();

    KxTest::RecordingHost host;
    CProtocolHandler handler;
    CYmsgSession* session = nullptr;
    SOCKET client = INVALID_SOCKET;        // the test client's end (the client side's peer)
    SOCKET server = INVALID_SOCKET;        // the test server's end (the server side's peer)
    SOCKET sessionClient = INVALID_SOCKET; // the session's ends
    SOCKET sessionServer = INVALID_SOCKET;

    bool Ok() const { return m_ok; }
    // Writes bytes on the test client's or server's end (its side), waits until they are all
    // readable on the session's side, then runs OnReceive until the session has read them. False
    // when the bytes could not be written or OnReceive failed.
    bool Deliver(KxSide side, const std::string& bytes);

private:
    bool m_ok = false;
};

} // namespace YmsgRig
