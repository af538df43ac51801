#include "RelayTestSupport.h"

#include <cstring>

#include "DebugLog.h"

// Test binaries own the one debug log instance (never initialised here, so it stays silent).
KxCommon::DebugLog KxCommon::g_debugLog;

namespace KxTest {

RelayHandler::RelayHandler(RecordingHost& host) {
    HandlerInfo info = {};
    info.nHandlerId = 1;
    (void)Init(&host.table, &info); // the base Init cannot fail: its LoadConfig is empty
}

CProxySession* RelayHandler::CreateSession(const ConnectionInfo* conn) {
    CBufferedSession* session = new CBufferedSession();
    if (!session->Init(this, conn)) {
        delete session;
        return nullptr;
    }
    return session;
}

bool RelayedConnection::Start(CProtocolHandler& handler, Listener& listener, const ConnectionInfo& conn) {
    SOCKET sessionSide;
    if (!MakePair(client, sessionSide))
        return false;
    sessionClient = sessionSide;
    sockaddr_in6 address;
    memcpy(&address, listener.Address(), sizeof address);
    int length = listener.AddressLength();
    ConnectionInfo copy = conn;
    thread = std::thread([this, &handler, sessionSide, address, length, copy] {
        result = handler.Main(sessionSide, reinterpret_cast<const sockaddr*>(&address), length, &copy);
    });
    server = listener.Accept();
    return server != INVALID_SOCKET;
}

void RelayedConnection::Join() {
    if (thread.joinable())
        thread.join();
}

RelayedConnection::~RelayedConnection() {
    CloseSocket(client);
    CloseSocket(server);
    Join();
}

} // namespace KxTest
