#include "YmsgSessionRig.h"

namespace YmsgRig {

using namespace KxTest;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

SessionRig::SessionRig(uint32_t inspectionMode, bool attach) {
    HandlerInfo info = {};
    info.nHandlerId = 7;
    if (handler.Init(host.Table(), &info) != 0)
        return;
    ConnectionInfo conn = {};
    conn.inspectionMode = inspectionMode;
    session = new CYmsgSession();
    if (!session->Init(&handler, &conn))
        return;
    if (!MakePair(client, sessionClient) || !MakePair(server, sessionServer))
        return;
    if (attach) {
        if (session->GetSocket(0).Attach(sessionClient, CBufferedSession::kReceiveCapacity) != 0 ||
            session->GetSocket(1).Attach(sessionServer, CBufferedSession::kReceiveCapacity) != 0)
            return;
    }
    m_ok = true;
}

SessionRig::~SessionRig() {
    StopRelay();
    if (session)
        session->CloseSession();
    delete session;
    CloseSocket(client);
    CloseSocket(server);
}

int SessionRig::Deliver(int direction, const std::string& bytes) {
    SOCKET writer = direction == 0 ? client : server;
    SOCKET reader = direction == 0 ? sessionClient : sessionServer;
    if (!SendAll(writer, bytes) || !WaitReadable(reader, bytes.size()))
        return -9999;
    return session->OnReceive(direction);
}

void SessionRig::StartRelay() {
    SOCKET c = sessionClient;
    SOCKET s = sessionServer;
    m_relay = std::thread([this, c, s] { relayResult = session->Create(c, s); });
}

void SessionRig::StopRelay() {
    if (m_relay.joinable()) {
        session->CloseSession();
        m_relay.join();
    }
}

} // namespace YmsgRig
