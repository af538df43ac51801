#pragma once

#include <cstdint>
#include <memory>

#include "HostRecords.h"
#include "KxCriticalSection.h"
#include "ResultCodes.h"
#include "SessionManager.h"

class CProxySession;

// The protocol handler behind the module's exports: the handler's identity, its configuration
// hooks and their lock, and the per-connection flow (make a session, register it, run it for the
// connection's whole life, report failures to the host, unregister and destroy it).
class CProtocolHandler {
public:
    CProtocolHandler();
    virtual ~CProtocolHandler();
    CProtocolHandler(const CProtocolHandler&) = delete;
    CProtocolHandler& operator=(const CProtocolHandler&) = delete;

    // Keeps the table (not owned) and the identity, runs LoadConfig: 0 or its error code.
    virtual KxResult Init(HostCallbackTable* table, const HandlerInfo* info);
    // Disconnects all sessions (returns when none is registered), waits 100 ms, runs ReleaseConfig.
    virtual KxResult Exit();
    // Runs one connection from start to end on the calling thread; 0 once a session was made.
    virtual KxResult Main(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                          const ConnectionInfo* conn);
    virtual KxResult MainEx(SOCKET localSocket, SOCKET remoteSocket, const ConnectionInfo* conn);
    // Closes all running sessions and returns when every one has been removed; 0.
    virtual KxResult DisconnectAllSessions();
    virtual KxResult LoadConfig();
    virtual KxResult ReloadConfig();
    virtual KxResult ReleaseConfig();
    // A new session ready for Create (ownership passes to the caller), or null.
    virtual CProxySession* CreateSession(const ConnectionInfo* conn);
    virtual CProxySession* CreateSession(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                                         const ConnectionInfo* conn);

    void ReportError(KxResult code);

    uint32_t GetHandlerId() const { return m_nHandlerId; }
    const char* GetHandlerName() const { return m_szHandlerName; }
    HostCallbackTable* GetHostTable() const { return m_pHostTable; }
    CSessionManager& GetSessionManager() { return m_sessionManager; }

protected:
    CSessionManager m_sessionManager;
    CKxCriticalSection m_configLock;
    uint32_t m_nHandlerId;
    char m_szHandlerName[32];
    HostCallbackTable* m_pHostTable;

private:
    // ReloadConfig under the configuration lock when conn asks for it; reports a failure.
    KxResult ReloadIfAsked(const ConnectionInfo* conn);
    // One configuration step (LoadConfig, ReloadConfig, ReleaseConfig: name is its name for the
    // log) under the configuration lock; a failure is logged and reported to the host.
    KxResult RunConfigStep(KxResult (CProtocolHandler::*step)(), const char* name);
    // Steps after Create returned: report ret to the host unless it is KX_OK or IsConnectionLevel,
    // close the session unless it closed itself, unregister and destroy it; KX_OK. Shared by Main and MainEx, which
    // differ in their texts.
    KxResult FinishSession(std::unique_ptr<CProxySession> s, KxResult ret, const char* removeText,
                           const char* returnsText);
    // Unregisters s after an exception left its Create (its owner destroys it as the exception
    // passes).
    void AbandonSession(CProxySession* s, const char* exceptionText);
};
