#include "YmsgSessionRig.h"

namespace YmsgRig {

using namespace KxTest;

SessionRig::SessionRig(uint32_t inspectionMode) {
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
    if (session->GetSocket(KxSide::Client).Attach(sessionClient, CBufferedSession::kReceiveCapacity) != 0 ||
        session->GetSocket(KxSide::Server).Attach(sessionServer, CBufferedSession::kReceiveCapacity) != 0)
        return;
    m_ok = true;
}

SessionRig::~SessionRig() {
    if (session)
        session->CloseSession();
    delete session;
    CloseSocket(client);
    CloseSocket(server);
}

bool SessionRig::Deliver(KxSide side, const std::string& bytes) {
    SOCKET writer = side == KxSide::Client ? client : server;
    SOCKET reader = side == KxSide::Client ? sessionClient : sessionServer;
    if (!SendAll(writer, bytes) || !WaitReadable(reader, bytes.size()))
        return false;
    // As the relay does while select reports the side readable: never otherwise, since the
    // session's receive would then wait.
    KxResult result;
    u_long readable = 0;
    do {
        result = session->OnReceive(side);
    } while (result == KX_OK && !session->IsSessionClosed() && ioctlsocket(reader, FIONREAD, &readable) == 0 &&
             readable != 0);
    return result == KX_OK;
}

} // namespace YmsgRig
