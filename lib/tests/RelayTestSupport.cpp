#include "RelayTestSupport.h"

#include <cstring>

namespace KxTest {

FakeHost* FakeHost::current = nullptr;

static ScanContext KXPH_CDECL CreateContext(uint32_t) { return static_cast<ScanContext>(++FakeHost::current->contexts); }
static void KXPH_CDECL ReleaseContext(ScanContext) { ++FakeHost::current->released; }
static void KXPH_CDECL RegisterSocket(SOCKET, uint32_t tag) {
    ++FakeHost::current->registered;
    FakeHost::current->lastTag = tag;
}
static void KXPH_CDECL ReportError(uint32_t, int32_t code) {
    std::lock_guard<std::mutex> lock(FakeHost::current->reportsLock);
    FakeHost::current->reports.push_back(code);
}

FakeHost::FakeHost() {
    current = this;
    table.createScanContext = CreateContext;
    table.releaseScanContext = ReleaseContext;
    table.registerSocket = RegisterSocket;
    table.reportError = ReportError;
}

FakeHost::~FakeHost() { current = nullptr; }

RelayHandler::RelayHandler(FakeHost& host) {
    HandlerInfo info = {};
    info.nHandlerId = 1;
    Init(&host.table, &info);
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
    if (!MakePair(client, sessionSide)) return false;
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
    if (thread.joinable()) thread.join();
}

RelayedConnection::~RelayedConnection() {
    CloseSocket(client);
    CloseSocket(server);
    Join();
}

} // namespace KxTest
