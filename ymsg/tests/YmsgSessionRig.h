// Fixture of the YMSG worker tests: a YMSG session, on the recording host of the shared test
// library, whose two sockets are connected over loopback to a test "client" (socket 0) and "server"
// (socket 1). Arrivals are driven through OnReceive or by running the relay on a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KxPlatform.h"
#include "KxTestSockets.h"
#include "ProtocolHandler.h"
#include "RecordingHost.h"
#include "YmsgSession.h"

namespace YmsgRig {

std::string Bytes(const std::vector<uint8_t>& v);

// A YMSG session with its sockets attached to loopback peers.
class SessionRig {
public:
    explicit SessionRig(uint32_t inspectionMode = kInspectClientOutbound, bool attach = true);
    ~SessionRig();

    KxTest::RecordingHost host;
    CProtocolHandler handler;
    CYmsgSession* session = nullptr;
    SOCKET client = INVALID_SOCKET;        // the test client's end (socket 0's peer)
    SOCKET server = INVALID_SOCKET;        // the test server's end (socket 1's peer)
    SOCKET sessionClient = INVALID_SOCKET; // the session's ends, before they are attached
    SOCKET sessionServer = INVALID_SOCKET;

    bool Ok() const { return m_ok; }
    // Writes bytes on the client (direction 0) or server (1) end, waits until they are all
    // readable on the session's side, then runs OnReceive once.
    int Deliver(int direction, const std::string& bytes);
    // Runs the relay (Create with both session ends) on a thread.
    void StartRelay();
    void StopRelay();
    std::atomic<int> relayResult{1234};

private:
    bool m_ok = false;
    std::thread m_relay;
};

} // namespace YmsgRig
