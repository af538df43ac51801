#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferedSession.h"
#include "ProtocolHandler.h"
#include "SocketTestSupport.h"

namespace KxTest {

// A host table of the tests: hands out scan contexts and records registered sockets.
struct FakeHost {
    static FakeHost* current;
    HostCallbackTable table = {};
    std::atomic<int> contexts{0};
    std::atomic<int> released{0};
    std::atomic<int> registered{0};
    std::atomic<uint32_t> lastTag{0};
    std::mutex reportsLock;
    std::vector<int32_t> reports;

    FakeHost();
    ~FakeHost();
};

// The handler of the framework tests: makes plain buffered relay sessions.
class RelayHandler : public CProtocolHandler {
public:
    explicit RelayHandler(FakeHost& host);
    CProxySession* CreateSession(const ConnectionInfo* conn) override;
};

// One relayed connection: a test client, the session's thread running Main, a test server.
struct RelayedConnection {
    SOCKET client = INVALID_SOCKET; // the application's end
    SOCKET server = INVALID_SOCKET; // the server's accepted end
    std::thread thread;
    std::atomic<int> result{1234};

    // Starts Main for a new client connection toward listener; accepts the server side.
    bool Start(CProtocolHandler& handler, Listener& listener, const ConnectionInfo& conn);
    void Join();
    ~RelayedConnection();
};

} // namespace KxTest
