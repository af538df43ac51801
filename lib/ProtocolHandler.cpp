#include "ProtocolHandler.h"

#include <cstring>
#include <memory>
#include <utility>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "ResultCodes.h"
#include "ProxySession.h"

CProtocolHandler::CProtocolHandler() : m_nHandlerId(0), m_szHandlerName(), m_pHostTable(nullptr) {}

CProtocolHandler::~CProtocolHandler() {}

void CProtocolHandler::ReportError(KxResult code) {
    if (m_pHostTable && m_pHostTable->reportError)
        m_pHostTable->reportError(m_nHandlerId, code);
}

KxResult CProtocolHandler::Init(HostCallbackTable* table, const HandlerInfo* info) {
    m_pHostTable = table;
    m_nHandlerId = info->nHandlerId;
    // At most 31 characters, and never a read past the host's terminator or the field.
    size_t n = 0;
    while (n < sizeof m_szHandlerName - 1 && info->szName[n] != '\0')
        ++n;
    memcpy(m_szHandlerName, info->szName, n);
    m_szHandlerName[n] = '\0';

    KXLOG(Trace, "KxphInit() called");
    const KxResult r = RunConfigStep(&CProtocolHandler::LoadConfig, "LoadConfig");
    KXLOG(Trace, "KxphInit() returns %ld", static_cast<long>(r));
    return r;
}

KxResult CProtocolHandler::Exit() {
    KXLOG(Trace, "KxphExit() called");
    m_sessionManager.DisconnectAll();
    Sleep(100);
    const KxResult r = RunConfigStep(&CProtocolHandler::ReleaseConfig, "ReleaseConfig");
    KXLOG(Trace, "KxphExit() returns %ld", static_cast<long>(r));
    return r;
}

KxResult CProtocolHandler::DisconnectAllSessions() {
    KXLOG(Trace, "KxphDisconnectAllSessions() called");
    m_sessionManager.DisconnectAll();
    KXLOG(Trace, "KxphDisconnectAllSessions() return %ld", 0L);
    return KX_OK;
}

KxResult CProtocolHandler::LoadConfig() { return KX_OK; }
KxResult CProtocolHandler::ReloadConfig() { return KX_OK; }
KxResult CProtocolHandler::ReleaseConfig() { return KX_OK; }

CProxySession* CProtocolHandler::CreateSession(const ConnectionInfo*) { return nullptr; }

CProxySession* CProtocolHandler::CreateSession(SOCKET, const sockaddr*, int, const ConnectionInfo* conn) {
    return CreateSession(conn);
}

KxResult CProtocolHandler::ReloadIfAsked(const ConnectionInfo* conn) {
    if (conn->reloadConfig == 0)
        return KX_OK;
    return RunConfigStep(&CProtocolHandler::ReloadConfig, "ReloadConfig");
}

KxResult CProtocolHandler::RunConfigStep(KxResult (CProtocolHandler::*step)(), const char* name) {
    KXLOG(Trace, "Call %s()", name);
    KxResult r;
    {
        KxpxSingleLock lock(m_configLock);
        r = (this->*step)();
    }
    KXLOG(Trace, "%s() returned", name);
    if (r != KX_OK) {
        KXLOG(Error, "%s() failed (err=%ld)", name, static_cast<long>(r));
        ReportError(r);
    }
    return r;
}

KxResult CProtocolHandler::FinishSession(std::unique_ptr<CProxySession> s, KxResult ret, const char* removeText,
                                         const char* returnsText) {
    if (ret != KX_OK && !IsConnectionLevel(ret)) {
        KXLOG(Error, "KxphMain(): CProxySession::Create() failed (ret=%d)", static_cast<int>(ret));
        ReportError(ret);
    }
    if (ret != 0 && !s->IsSessionClosed())
        s->CloseSession();
    KXLOG(Trace, "%s: %p", removeText, static_cast<void*>(s.get()));
    m_sessionManager.RemoveSession(s.get());
    s.reset();
    KXLOG(Trace, "%s %ld", returnsText, 0L);
    return KX_OK;
}

void CProtocolHandler::AbandonSession(CProxySession* s, const char* exceptionText) {
    KXLOG(Error, "%s", exceptionText);
    m_sessionManager.RemoveSession(s);
}

KxResult CProtocolHandler::Main(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                                const ConnectionInfo* conn) {
    KXLOG(Trace, "KxphMain(): called (sock=%d, reload=%ld)", static_cast<int>(clientSocket),
          static_cast<long>(conn->reloadConfig));
    KxResult reloaded = ReloadIfAsked(conn);
    if (reloaded != 0)
        return reloaded;
    std::unique_ptr<CProxySession> s(CreateSession(clientSocket, serverAddress, serverAddressLength, conn));
    if (!s) {
        KXLOG(Error, "KxphMain(): Failed to create new session");
        return KX_ERR_NO_SESSION;
    }
    KXLOG(Trace, "KxphMain(): Insert Session: %p", static_cast<void*>(s.get()));
    m_sessionManager.AddSession(s.get());
    KxResult ret;
    try {
        ret = s->Create(clientSocket, serverAddress, serverAddressLength);
    } catch (...) {
        AbandonSession(s.get(), "KxphMain(): Caught an exception");
        throw; // the host gets the very same exception; the session goes as it passes
    }
    return FinishSession(std::move(s), ret, "KxphMain(): Remove Session", "KxphMain(): returns");
}

KxResult CProtocolHandler::MainEx(SOCKET localSocket, SOCKET remoteSocket, const ConnectionInfo* conn) {
    KXLOG(Trace, "KxphMainEx(): called (sock=%d, reload=%ld)", static_cast<int>(localSocket),
          static_cast<long>(conn->reloadConfig));
    KxResult reloaded = ReloadIfAsked(conn);
    if (reloaded != 0)
        return reloaded;
    std::unique_ptr<CProxySession> s(CreateSession(conn));
    if (!s) {
        KXLOG(Error, "KxphMainEx(): Failed to create new session");
        closesocket(remoteSocket);
        return KX_ERR_NO_SESSION;
    }
    KXLOG(Trace, "KxphMainEx(): Insert Session: %p", static_cast<void*>(s.get()));
    m_sessionManager.AddSession(s.get());
    KxResult ret;
    try {
        ret = s->Create(localSocket, remoteSocket);
    } catch (...) {
        AbandonSession(s.get(), "KxphMainEx(): Caught an exception");
        throw;
    }
    return FinishSession(std::move(s), ret, "KxphMainEx(): Remove Session", "KxphMainEx(): returns");
}
