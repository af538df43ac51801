#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferedSession.h"
#include "ProtocolHandler.h"
#include "KxTestSockets.h"
#include "RecordingHost.h"

namespace KxTest {

// The handler of the framework tests: makes plain buffered relay sessions.
class RelayHandler : public CProtocolHandler {
public:
    explicit RelayHandler(RecordingHost& host);
    CProxySession* CreateSession(const ConnectionInfo* conn) override;
};

// One relayed connection: a test client, the session's thread running Main, a test server.
struct RelayedConnection {
    SOCKET client = INVALID_SOCKET;        // the application's end
    SOCKET server = INVALID_SOCKET;        // the server's accepted end
    SOCKET sessionClient = INVALID_SOCKET; // the session's end toward the client (the session owns it)
    std::thread thread;
    std::atomic<int> result{1234};

    // Starts Main for a new client connection toward listener; accepts the server side.
    bool Start(CProtocolHandler& handler, Listener& listener, const ConnectionInfo& conn);
    void Join();
    ~RelayedConnection();
};

} // namespace KxTest
