#pragma once

#include "ProtocolHandler.h"
#include "YmsgTypes.h"

// The module's protocol handler: at initialisation it fetches the host's configuration and has the
// host close the existing connections of every listed process and image; for every redirected
// connection it makes a CYmsgSession.
class CYmsgHandler : public CProtocolHandler {
public:
    CYmsgHandler();
    ~CYmsgHandler() override;

    KxResult Init(HostCallbackTable* table, const HandlerInfo* info) override;
    KxResult LoadConfig() override;
    KxResult ReloadConfig() override;
    // Which services the sessions made from now on inspect.
    void SetScope(YmsgScope scope) { m_scope = scope; }
    YmsgScope GetScope() const { return m_scope; }
    // Only conn is used: a new, initialised CYmsgSession, or null.
    CProxySession* CreateSession(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                                 const ConnectionInfo* conn) override;

private:
    // Walks the configuration the host delivered (size bytes at blob) and asks the host to close
    // the connections of every entry.
    void CloseListedConnections(const uint8_t* blob, uint32_t size);

    YmsgScope m_scope = YmsgScope::Messages;
};
