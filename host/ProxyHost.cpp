#include "ProxyHost.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "DebugLogCheck.h"
#include "HostPlatform.h"
#include "StackProbe.h"
#include "ResultCodes.h"

namespace {

// "kxhost: ", or "kxhost: worker K: " in a worker of --workers, whose lines share one stream.
std::string g_strLinePrefix = "kxhost: ";

void ErrorLine(const std::string& text) {
    fprintf(stderr, "%s%s\n", g_strLinePrefix.c_str(), text.c_str());
    fflush(stderr);
}

std::string PortText(uint16_t port) { return std::to_string(static_cast<unsigned>(port)); }

std::string WithPort(const std::string& host, uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + PortText(port);
}

bool Resolve(const std::string& host, uint16_t port, bool passive, sockaddr_storage& out, int& length,
             std::string& error) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), PortText(port).c_str(), &hints, &result);
    if (rc != 0 || result == nullptr) {
        error = "cannot resolve " + WithPort(host, port) + ": " + (rc != 0 ? gai_strerror(rc) : "no address");
        return false;
    }
    if (result->ai_addrlen > sizeof out) {
        freeaddrinfo(result);
        error = "address of " + WithPort(host, port) + " too long";
        return false;
    }
    memset(&out, 0, sizeof out);
    memcpy(&out, result->ai_addr, result->ai_addrlen);
    length = static_cast<int>(result->ai_addrlen);
    freeaddrinfo(result);
    return true;
}

} // namespace

ProxyHost::ProxyHost(const HostOptions& options) : m_options(options), m_events(std::make_shared<HostEventQueue>()) {
    memset(&m_upstream, 0, sizeof m_upstream);
    memset(&m_listening, 0, sizeof m_listening);
    if (m_options.m_bWorker)
        g_strLinePrefix = "kxhost: worker " + std::to_string(m_options.m_nWorkerNumber) + ": ";
}

ProxyHost::~ProxyHost() {
    if (m_acceptor.joinable()) {
        m_stopAccepting->Signal();
        m_acceptor.join();
    }
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
    if (m_bHandlersInstalled)
        HostPlatform::RemoveHandlers();
    m_metrics.reset();
    m_module.Unload();
    if (m_bWinsock)
        WSACleanup();
}

std::string ProxyHost::EndpointText(const sockaddr* address, int length) {
    char host[1025];
    char service[32];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    std::string text = address->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
    return text + ":" + service;
}

bool ProxyHost::ResolveUpstream(std::string& error) {
    if (m_options.m_bTransparent)
        return true;
    if (!Resolve(m_options.m_strUpstreamHost, m_options.m_nUpstreamPort, false, m_upstream, m_nUpstreamLength, error)) {
        error = "--upstream: " + error;
        return false;
    }
    return true;
}

SOCKET ProxyHost::OpenListeningSocket(const HostOptions& options, sockaddr_storage& bound, int& length,
                                      std::string& error) {
    const std::string where = WithPort(options.m_strListenHost, options.m_nListenPort);
    sockaddr_storage address;
    int addressLength = 0;
    if (!Resolve(options.m_strListenHost, options.m_nListenPort, true, address, addressLength, error)) {
        error = "--listen: " + error;
        return INVALID_SOCKET;
    }
    SOCKET listener = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error =
            "cannot create the listening socket for " + where + ": " + HostPlatform::SocketErrorText(WSAGetLastError());
        return INVALID_SOCKET;
    }
    HostPlatform::PrepareListener(listener);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        int code = WSAGetLastError();
        error = "cannot listen on " + where + ": " + HostPlatform::SocketErrorText(code) +
                (code == WSAEADDRINUSE ? " (the port is in use)" : "");
        closesocket(listener);
        return INVALID_SOCKET;
    }
    length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    return listener;
}

bool ProxyHost::OpenListener(std::string& error) {
    if (!m_options.m_bWorker) {
        m_listener = OpenListeningSocket(m_options, m_listening, m_nListeningLength, error);
        return m_listener != INVALID_SOCKET;
    }
    // A worker's listener is the parent's, shared by every worker: non-blocking, so that a worker
    // that lost the race for a connection to another one finds nothing to accept instead of
    // waiting in accept where the stop cannot reach it.
    m_listener = static_cast<SOCKET>(m_options.m_nWorkerListener);
    u_long nonBlocking = 1;
    m_nListeningLength = sizeof m_listening;
    if (ioctlsocket(m_listener, FIONBIO, &nonBlocking) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_listening), &m_nListeningLength) != 0) {
        error = "the listening socket handed to worker " + std::to_string(m_options.m_nWorkerNumber) +
                " is not usable: " + HostPlatform::SocketErrorText(WSAGetLastError());
        m_listener = INVALID_SOCKET;
        return false;
    }
    return true;
}

bool ProxyHost::CheckMark(std::string& error) {
    // Unmarked upstream sockets would pass the redirect rule that exempts the mark and come back
    // to kxhost, each connection over and over: a mark that cannot be set is a failed start.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET) {
        error = "--mark: cannot create a socket to test the mark on (" +
                HostPlatform::SocketErrorText(WSAGetLastError()) + ")";
        return false;
    }
    const bool marked = HostPlatform::MarkSocket(probe, m_options.m_nMark, error);
    closesocket(probe);
    if (!marked)
        error = "--mark " + std::to_string(m_options.m_nMark) + ": " + error +
                "; without the mark every upstream connection would be redirected back to kxhost";
    return marked;
}

bool ProxyHost::Start(std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "WSAStartup failed";
        return false;
    }
    m_bWinsock = true;
    if (m_options.m_bStackReport)
        StackProbe::Enable();
    m_stopAccepting.reset(new KxWakeup);
    if (m_stopAccepting->Handle() == INVALID_SOCKET) {
        error = "cannot create the accept loop's stop handle: " + HostPlatform::SocketErrorText(WSAGetLastError());
        return false;
    }

    if (!m_policy.Configure(m_options.m_scan, error))
        return false;
    for (const std::string& word : m_options.m_blockWords)
        if (!m_policy.AddWord(word, error))
            return false;
    for (const std::string& pattern : m_options.m_blockPatterns)
        if (!m_policy.AddPattern(pattern, error)) {
            error = "--block-pattern: " + error;
            return false;
        }
    for (const std::string& id : m_options.m_blockRecipients)
        m_policy.AddRecipient(id);
    if (!m_options.m_strBlockFile.empty() && !m_policy.LoadBlockFile(m_options.m_strBlockFile, error))
        return false;
    m_stats.SetRulesLoaded(true);
    if (!m_options.m_strVerdictsPath.empty() && !m_verdicts.Open(m_options.m_strVerdictsPath, error))
        return false;
    for (const HostOptions::CloseEntry& entry : m_options.m_closeEntries) {
        if (entry.bImage)
            m_config.AddImage(entry.name);
        else
            m_config.AddProcess(entry.name);
    }
    if (!ResolveUpstream(error))
        return false;
    if (m_options.m_bHasMark && !CheckMark(error))
        return false;
    // The watch needs handles of the host's own on a session's connections.
    if (m_options.m_nIdleTimeoutMs != 0 && !HostPlatform::BytesMeasured()) {
        error = "--idle-timeout is not supported on this system";
        return false;
    }
    // The default is no promise here, but a timeout asked for would be silently ignored.
    if (m_options.m_bConnectTimeoutGiven && m_options.m_nConnectTimeoutMs != 0 && !HostPlatform::BytesMeasured()) {
        error =
            "--connect-timeout is not supported on this system (the system's own connect timeout applies; "
            "--connect-timeout 0 says so)";
        return false;
    }
    std::string how;
    m_nMaxSessions = m_options.m_nMaxSessions != 0 ? m_options.m_nMaxSessions
                                                   : HostPlatform::SessionCapacity(kSessionStackBytes, how);
    m_stats.SetSessionsLimit(m_nMaxSessions);
    if (m_options.m_bWorker)
        m_stats.SetWorker(m_options.m_nWorkerNumber);

    const std::string modulePath =
        m_options.m_strModulePath.empty() ? HostModule::DefaultPath() : m_options.m_strModulePath;
    if (!m_module.Load(modulePath, error)) {
        // The loader's own words, not a bare number: a missing library and a wrong one read apart.
        if (error.compare(0, 18, "cannot load module") == 0)
            error = "cannot load module " + modulePath + ": " + HostPlatform::LoaderError(modulePath);
        return false;
    }
    // Before the module is initialised: a port in use must not leave a half-started module behind.
    if (!OpenListener(error))
        return false;
    if (m_options.m_bHasMetrics) {
        m_metrics.reset(new MetricsExporter(m_stats));
        if (!m_metrics->Start(m_options.m_strMetricsHost, m_options.m_nMetricsPort, error))
            return false;
    }

    // The module reads its log settings at KxphInit; what would leave its log silently empty is
    // said here, once.
    for (const std::string& warning :
         DebugLogCheck::Run(DebugLogCheck::ExecutableFolder(), DebugLogCheck::RunsAsService()))
        ErrorLine("warning: " + warning);

    m_callbacks.reset(new HostCallbacks(m_policy, m_options.m_strVerdictsPath.empty() ? nullptr : &m_verdicts, m_config,
                                        m_options.m_nHandlerId, m_options.m_bVerbose, &m_stats));
    if (m_options.m_bHasMark)
        m_callbacks->SetUpstreamMark(m_options.m_nMark);
    m_watch.reset(new SessionWatch(m_options.m_nConnectTimeoutMs, m_options.m_nIdleTimeoutMs));
    m_callbacks->SetWatch(m_watch.get());
    m_callbacks->SetOwnUpstreams(&m_ownUpstreams);
    m_callbacks->SetUpstreamKeepalive(m_options.m_bKeepalive);
    HandlerInfo info;
    memset(&info, 0, sizeof info);
    info.nHandlerId = m_options.m_nHandlerId;
    strncpy(info.szName, "kxhost", sizeof info.szName - 1);
    int rc = m_module.Init(m_callbacks->Table(), &info);
    if (rc != 0) {
        error = "KxphInit failed (" + std::to_string(rc) + ")";
        return false;
    }
    m_bModuleInitialised = true;
    m_stats.SetModuleLoaded(true);
    m_stats.SetModuleName(modulePath.substr(modulePath.find_last_of("/\\") + 1));

    if (m_options.m_bWorker) {
        HostPlatform::LeaveStopsToParent();
        return true;
    }
    std::string warning;
    m_bHandlersInstalled = HostPlatform::InstallHandlers(m_events.get(), warning);
    if (!m_bHandlersInstalled)
        ErrorLine(warning);
    return true;
}

int ProxyHost::Run() {
    // A worker's command line repeats its parent's, which has said these already.
    if (!m_options.m_bWorker)
        for (const std::string& warning : m_options.m_warnings)
            ErrorLine("warning: " + warning);
    std::string error;
    if (!Start(error)) {
        ErrorLine(error);
        return 2;
    }

    m_acceptor = std::thread(&ProxyHost::AcceptLoop, this);
    m_stats.SetListening(true);
    WriteReloadStatus("started");
    HostPlatform::Notify("READY=1\nSTATUS=listening on " +
                         EndpointText(reinterpret_cast<sockaddr*>(&m_listening), m_nListeningLength));
    if (m_options.m_bControlStdin)
        std::thread(&ProxyHost::ReadCommands, m_events).detach();
    // The parent of the workers has said where it listens.
    if (!m_options.m_bWorker)
        printf("kxhost: listening on %s\n",
               EndpointText(reinterpret_cast<sockaddr*>(&m_listening), m_nListeningLength).c_str());
    if (m_metrics)
        printf("kxhost: metrics on http://%s/metrics\n",
               WithPort(m_options.m_strMetricsHost, m_metrics->Port()).c_str());
    fflush(stdout);

    while (Handle(m_events->Wait())) {
    }
    StopAccepting();
    Drain();
    Shutdown();
    m_stats.SetModuleLoaded(false);
    if (size_t leaked = m_callbacks->OpenContextCount())
        ErrorLine("module fault: " + std::to_string(leaked) + " scan contexts never released");
    const uint64_t lost = m_stats.VerdictsLost();
    printf("%s%llu connections, %llu scanned, %llu blocked%s\n", g_strLinePrefix.c_str(),
           static_cast<unsigned long long>(m_nConnections.load()),
           static_cast<unsigned long long>(m_callbacks->ScannedCount()),
           static_cast<unsigned long long>(m_callbacks->BlockedCount()),
           lost ? (", " + std::to_string(static_cast<unsigned long long>(lost)) + " verdicts lost").c_str() : "");
    if (m_options.m_bStackReport)
        printf("%sdeepest session stack: %llu bytes of %llu reserved\n", g_strLinePrefix.c_str(),
               static_cast<unsigned long long>(StackProbe::Deepest()),
               static_cast<unsigned long long>(kSessionStackBytes));
    fflush(stdout);
    return lost ? 3 : 0;
}

bool ProxyHost::Handle(HostEvent event) {
    std::string error;
    switch (event) {
    case HostEvent::Quit: return false;
    case HostEvent::Disconnect:
        m_module.DisconnectAllSessions();
        ErrorLine("disconnected all sessions");
        break;
    case HostEvent::Reload: Reload(); break;
    case HostEvent::Stats:
        printf("%s\n", HostStats::Json(m_stats.Take()).c_str());
        fflush(stdout);
        break;
    }
    return true;
}

void ProxyHost::WriteReloadStatus(const std::string& line) {
    if (m_options.m_strReloadStatusPath.empty())
        return;
    // Replaced whole (a new file renamed over the old), so a reader never sees half a line.
    const std::string temporary = m_options.m_strReloadStatusPath + ".new";
    FILE* file = fopen(temporary.c_str(), "wb");
    bool written =
        file != nullptr && fprintf(file, "%llu %s\n", static_cast<unsigned long long>(m_nReloads), line.c_str()) > 0;
    if (file != nullptr)
        written = fclose(file) == 0 && written;
    remove(m_options.m_strReloadStatusPath.c_str()); // rename does not replace on Windows
    if (!written || rename(temporary.c_str(), m_options.m_strReloadStatusPath.c_str()) != 0)
        ErrorLine("cannot write the reload status to " + m_options.m_strReloadStatusPath + ": " + strerror(errno));
}

HostStats::ReloadResult ProxyHost::Reload() {
    HostPlatform::Notify("RELOADING=1");
    ++m_nReloads;
    std::string failure;
    const bool rulesLoaded = m_policy.Reload(failure);
    // logrotate moved the verdict file away: lines from here on go to a new one. Reopened even
    // when the rules failed: rotation must not wait for a fixed block file.
    std::string reopenError;
    const bool reopened = m_verdicts.Reopen(reopenError);
    if (!reopened)
        failure += (failure.empty() ? "" : "; ") + reopenError;
    // The next connection asks the module to reload its configuration too.
    m_bReloadNext = true;
    const std::string patterns =
        m_policy.PatternCount() ? ", " + std::to_string(m_policy.PatternCount()) + " patterns" : "";
    const std::string rules = std::to_string(m_policy.WordCount()) + " words" + patterns;
    const HostStats::ReloadResult result =
        rulesLoaded && reopened ? HostStats::ReloadResult::Ok : HostStats::ReloadResult::Failed;
    m_stats.Reloaded(result);
    const std::string line =
        result == HostStats::ReloadResult::Ok
            ? "reloaded (" + rules + ")" + (!m_options.m_strVerdictsPath.empty() ? "; verdict file reopened" : "")
            : "reload failed: " + failure + (rulesLoaded ? "" : "; the rules in force stay (" + rules + ")");
    ErrorLine(line);
    WriteReloadStatus(result == HostStats::ReloadResult::Ok ? "ok " + line : "failed: " + line.substr(15));
    HostPlatform::Notify("READY=1\nSTATUS=" + line);
    return result;
}

void ProxyHost::ReadCommands(std::shared_ptr<HostEventQueue> events) {
    std::string pending;
    char buffer[512];
    bool quitting = false;
    for (;;) {
        int n = HostPlatform::ReadStandardInput(buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            size_t first = line.find_first_not_of(" \t\r");
            size_t last = line.find_last_not_of(" \t\r");
            std::string command = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
            if (command.empty())
                continue;
            if (command == "quit") {
                // Read on: a second quit during the drain closes the rest at once.
                quitting = true;
                events->Post(HostEvent::Quit);
            } else if (command == "disconnect") {
                events->Post(HostEvent::Disconnect);
            } else if (command == "reload") {
                events->Post(HostEvent::Reload);
            } else if (command == "stats") {
                events->Post(HostEvent::Stats);
            } else {
                ErrorLine("unknown command '" + command + "' (disconnect, reload, stats, quit)");
            }
        }
    }
    // The end of input quits, but is no second quit: a closed pipe must not cut the drain short.
    if (!quitting)
        events->Post(HostEvent::Quit);
}

bool ProxyHost::PauseAccepting(unsigned milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_stopAccepting->Handle(), &readable);
    timeval wait;
    wait.tv_sec = static_cast<long>(milliseconds / 1000);
    wait.tv_usec = static_cast<long>(milliseconds % 1000) * 1000;
    select(0, &readable, nullptr, nullptr, &wait);
    return m_bStopping;
}

void ProxyHost::AcceptLoop() {
    uint32_t connection = 0;
    unsigned backoff = 0;  // ms; grows while accepts keep failing
    bool reported = false; // this episode of failures was said
    auto lastReport = std::chrono::steady_clock::time_point();
    for (;;) {
        // A worker at its share leaves new connections to the other workers rather than taking
        // them only to refuse them; it looks again when one of its sessions may have ended.
        if (m_options.m_bWorker && m_nActive.load() >= m_nMaxSessions) {
            if (PauseAccepting(kFullWorkerPauseMs))
                return;
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_listener, &readable);
        FD_SET(m_stopAccepting->Handle(), &readable);
        int ready = select(0, &readable, nullptr, nullptr, nullptr);
        if (m_bStopping)
            return;
        if (ready == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code == WSAEINTR)
                continue;
            ErrorLine("select on the listening socket failed: " + HostPlatform::SocketErrorText(code));
            if (PauseAccepting(100))
                return;
            continue;
        }
        if (!FD_ISSET(m_listener, &readable))
            continue;
        sockaddr_storage peer;
        int peerLength = sizeof peer;
        SOCKET client = accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (client == INVALID_SOCKET) {
            int code = WSAGetLastError();
            // A client that gave up before being accepted is not the host's problem.
            if (code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAEINTR || code == WSAEWOULDBLOCK)
                continue;
            m_stats.AcceptFailed();
            // Out of descriptors, the connection stays queued and the listener stays readable:
            // without a pause this would spin. Near the limit sessions that end let a few more
            // in, so episodes come and go: said at most once a minute (accept_errors counts all).
            const auto now = std::chrono::steady_clock::now();
            if (backoff == 0 && (lastReport == std::chrono::steady_clock::time_point() ||
                                 now - lastReport >= std::chrono::minutes(1))) {
                ErrorLine("accept failed: " + HostPlatform::SocketErrorText(code) +
                          (code == WSAEMFILE ? " (out of descriptors)" : "") + "; pausing new connections");
                reported = true;
                lastReport = now;
            }
            backoff = backoff == 0 ? 10 : std::min(backoff * 2, 1000u);
            if (PauseAccepting(backoff))
                return;
            continue;
        }
        if (m_options.m_bWorker) {
            // Windows gives an accepted socket the listener's mode; the module gets the blocking
            // socket a lone host hands it.
            u_long blocking = 0;
            ioctlsocket(client, FIONBIO, &blocking);
        }
        if (reported)
            ErrorLine("accepting again");
        reported = false;
        backoff = 0;
        ++connection;
        ++m_nConnections;
        m_stats.Accepted();
        const std::string peerText = EndpointText(reinterpret_cast<sockaddr*>(&peer), peerLength);
        if (m_nActive.load() >= m_nMaxSessions) {
            m_stats.Refused();
            closesocket(client);
            if (!m_options.m_bQuiet)
                ClosedLine(connection, peerText,
                           "refused, " + std::to_string(m_nMaxSessions) + " sessions open (--max-sessions)");
            continue;
        }
        ++m_nActive;
        std::unique_lock<std::mutex> held(m_threadLock);
        ReapFinished(held);
        Connection* start = new (std::nothrow) Connection{this, client, connection, peerText};
        HostPlatform::ThreadHandle thread = 0;
        // Started under the lock: the thread's ConnectionEnded waits until it is listed.
        if (start != nullptr &&
            HostPlatform::StartThread(&ProxyHost::RunConnection, start, kSessionStackBytes, thread)) {
            m_threads.emplace(connection, thread);
        } else {
            delete start;
            --m_nActive;
            m_stats.Refused();
            closesocket(client);
            ErrorLine("cannot start a thread for connection " + std::to_string(connection) + " from " + peerText +
                      " (" + std::to_string(m_nActive.load()) + " sessions open); closed it");
        }
    }
}

void ProxyHost::RunConnection(void* raw) {
    std::unique_ptr<Connection> c(static_cast<Connection*>(raw));
    c->pHost->ServeConnection(c->client, c->nNumber, c->peer);
}

void ProxyHost::ServeConnection(SOCKET client, uint32_t connection, const std::string& acceptedFrom) {
    HostCallbacks::SetCurrentConnection(connection);
    HostPlatform::CloseBytesHandle(HostCallbacks::TakeTally().upstream);
    const auto started = std::chrono::steady_clock::now();
    sockaddr_storage server;
    int serverLength = 0;
    std::string error;
    std::string peer = acceptedFrom;
    std::string via; // the balancer's address when a PROXY header named the client
    ProxyHeader::Addresses forwarded;
    if (m_bStopping) {
        closesocket(client);
    } else if (m_options.m_bAcceptProxy && !ProxyHeader::Receive(client, kProxyHeaderTimeoutMs, forwarded, error)) {
        m_stats.ProxyHeaderRejected();
        ClosedLine(connection, peer, error + "; closed it");
        closesocket(client);
    } else if (m_options.m_bTransparent && !forwarded.bKnown &&
               !HostPlatform::OriginalDestination(client, server, serverLength, error)) {
        // Its destination is kxhost's own, or netfilter has none: either way no redirect brought it.
        m_stats.NotRelayedClosed(HostStats::NotRelayed::NotRedirected);
        ClosedLine(connection, peer, error + "; closed it");
        closesocket(client);
    } else if (!forwarded.bKnown && FromOwnUpstream(client, m_options.m_bTransparent ? &server : nullptr)) {
        m_stats.NotRelayedClosed(HostStats::NotRelayed::OwnConnection);
        ClosedLine(connection, peer,
                   "this is kxhost's own connection to the server, come back to it: refused rather than relayed "
                   "again (a redirect rule must exempt kxhost's connections: --mark, or --upstream is kxhost "
                   "itself)");
        closesocket(client);
    } else {
        // Behind a balancer the client and the address it connected to are the header's.
        if (forwarded.bKnown) {
            peer = EndpointText(reinterpret_cast<const sockaddr*>(&forwarded.source), forwarded.nSourceLength);
            via = acceptedFrom;
            if (m_options.m_bTransparent) {
                server = forwarded.destination;
                serverLength = forwarded.nDestinationLength;
            }
        }
        if (!m_options.m_bTransparent) {
            server = m_upstream;
            serverLength = m_nUpstreamLength;
        }
        const std::string serverText = EndpointText(reinterpret_cast<const sockaddr*>(&server), serverLength);
        ConnectionInfo info;
        memset(&info, 0, sizeof info);
        info.inspectionMode = m_options.m_nInspectionMode;
        info.reloadConfig = m_bReloadNext.exchange(false) ? 1 : 0;
        info.hostTag = connection;
        const SOCKET bytesHandle = HostPlatform::BytesHandle(client);
        m_watch->Watch(connection, bytesHandle);
        m_stats.SessionStarted(connection, bytesHandle);
        if (m_options.m_bKeepalive)
            HostPlatform::SetKeepalive(client);
        int result = 0;
        std::string outcome;
        try {
            result = m_module.Main(client, reinterpret_cast<const sockaddr*>(&server), serverLength, &info);
        } catch (...) {
            // The session was made and is gone with the socket it owned; only the report is left.
            outcome = "the module threw an exception";
            ErrorLine("connection " + std::to_string(connection) + ": the module threw an exception");
        }
        // Any other result means no session was made, and the socket is still the host's.
        if (result != 0) {
            outcome = "KxphMain returned " + std::to_string(result) + " (no session)";
            closesocket(client);
        }
        // Before any handle it watched is closed.
        const SessionWatch::Outcome watched = m_watch->Forget(connection);
        m_ownUpstreams.Remove(connection);
        HostCallbacks::Tally tally = HostCallbacks::TakeTally();
        // The thread's counting slots go to the next session's thread.
        m_callbacks->ThreadDone();
        m_stats.ThreadDone();
        std::string failure;
        if (outcome.empty())
            outcome = ConnectOutcomeText(connection, watched, tally.upstream, failure);
        HostPlatform::CloseBytesHandle(tally.upstream);
        if (outcome.empty() && tally.bModuleError)
            outcome = "module error " + std::to_string(tally.nLastError) +
                      (tally.nLastError == KX_ERR_CONNECTION ? " (no session: is the server reachable?)" : "");
        uint64_t fromClient = 0;
        uint64_t toClient = 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_stats.SessionEnded(connection, seconds, fromClient, toClient);
        if (!m_options.m_bQuiet)
            ConnectionLine(ConnectionFacts{connection, peer, via, serverText, outcome, failure, seconds, fromClient,
                                           toClient, tally});
    }
    --m_nActive;
    ConnectionEnded(connection);
}

bool ProxyHost::FromOwnUpstream(SOCKET client, const sockaddr_storage* originalDestination) {
    sockaddr_storage peer;
    sockaddr_storage destination;
    int peerLength = sizeof peer;
    int destinationLength = sizeof destination;
    if (getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    if (originalDestination != nullptr) {
        destination = *originalDestination;
        destinationLength = sizeof destination;
    } else if (getsockname(client, reinterpret_cast<sockaddr*>(&destination), &destinationLength) != 0) {
        return false;
    }
    return m_ownUpstreams.Contains(reinterpret_cast<const sockaddr*>(&peer), peerLength,
                                   reinterpret_cast<const sockaddr*>(&destination), destinationLength);
}

std::string ProxyHost::ConnectOutcomeText(uint32_t connection, SessionWatch::Outcome watched, SOCKET upstream,
                                          std::string& failure) {
    char text[96];
    if (watched == SessionWatch::Outcome::IdleTimedOut) {
        snprintf(text, sizeof text, "closed idle: no data either way for %.3g s (--idle-timeout)",
                 m_watch->IdleTimeoutMs() / 1000.0);
        return text;
    }
    const HostPlatform::ConnectState state = HostPlatform::ConnectOutcome(upstream);
    if (watched != SessionWatch::Outcome::ConnectTimedOut && state != HostPlatform::ConnectState::Refused &&
        state != HostPlatform::ConnectState::NoAnswer)
        return std::string();
    const bool timeout =
        watched == SessionWatch::Outcome::ConnectTimedOut || state == HostPlatform::ConnectState::NoAnswer;
    m_stats.ConnectFailed(timeout ? HostStats::ConnectFailure::Timeout : HostStats::ConnectFailure::Refused);
    failure = timeout ? "timeout" : "refused";
    if (!m_options.m_strVerdictsPath.empty()) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        std::string error;
        if (!m_verdicts.WriteConnectFailure(now, connection, failure.c_str(), error)) {
            m_stats.VerdictLost();
            ErrorLine(error);
        }
    }
    if (watched == SessionWatch::Outcome::ConnectTimedOut) {
        snprintf(text, sizeof text, "could not connect to the server: no answer within %.3g s (--connect-timeout)",
                 m_watch->ConnectTimeoutMs() / 1000.0);
        return text;
    }
    return timeout ? "could not connect to the server: no answer" : "could not connect to the server: refused";
}

void ProxyHost::ClosedLine(uint32_t connection, const std::string& peer, const std::string& why) {
    if (m_options.m_logFormat == HostOptions::LogFormat::Json) {
        HostCallbacks::Tally none;
        ConnectionLine(
            ConnectionFacts{connection, peer, std::string(), std::string(), why, std::string(), 0, 0, 0, none});
        return;
    }
    ErrorLine("connection " + std::to_string(connection) + " from " + peer + ": " + why);
}

void ProxyHost::ConnectionLine(const ConnectionFacts& c) {
    const bool bytes = HostPlatform::BytesMeasured();
    if (m_options.m_logFormat == HostOptions::LogFormat::Json) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        auto text = [](const std::string& value) {
            return value.empty() ? std::string("null") : VerdictWriter::JsonString(value);
        };
        auto number = [](uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); };
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.3f", c.seconds);
        std::string line = "{\"time\": \"" + VerdictWriter::TimeText(now) + "\"";
        if (m_options.m_bWorker)
            line += ", \"worker\": " + number(m_options.m_nWorkerNumber);
        line += ", \"conn\": " + number(c.connection) + ", \"client\": " + text(c.client) +
                ", \"via\": " + text(c.via) + ", \"server\": " + text(c.server) + ", \"outcome\": " + text(c.outcome) +
                ", \"connect_failure\": " + text(c.connectFailure) + ", \"seconds\": " + seconds +
                ", \"bytes_from_client\": " + (bytes ? number(c.fromClient) : "null") +
                ", \"bytes_to_client\": " + (bytes ? number(c.toClient) : "null") +
                ", \"scanned\": " + number(c.tally.nScanned) + ", \"blocked\": " + number(c.tally.nBlocked) + "}";
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
        return;
    }
    char text[160];
    snprintf(text, sizeof text, "closed after %.3f s", c.seconds);
    std::string line = "connection " + std::to_string(c.connection) + " from " + c.client +
                       (c.via.empty() ? "" : " (via " + c.via + ")") + " to " + c.server + ": " +
                       (c.outcome.empty() ? std::string() : c.outcome + ", ") + text;
    if (bytes) {
        snprintf(text, sizeof text, ", %llu bytes from client, %llu to client",
                 static_cast<unsigned long long>(c.fromClient), static_cast<unsigned long long>(c.toClient));
        line += text;
    }
    snprintf(text, sizeof text, ", %llu scanned, %llu blocked", static_cast<unsigned long long>(c.tally.nScanned),
             static_cast<unsigned long long>(c.tally.nBlocked));
    ErrorLine(line + text);
}

void ProxyHost::ConnectionEnded(uint32_t connection) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_finished.push_back(connection);
    m_threadEnded.notify_all();
}

void ProxyHost::ReapFinished(std::unique_lock<std::mutex>& held) {
    std::vector<HostPlatform::ThreadHandle> done;
    for (uint32_t connection : m_finished) {
        auto it = m_threads.find(connection);
        if (it == m_threads.end())
            continue;
        done.push_back(it->second);
        m_threads.erase(it);
    }
    m_finished.clear();
    // Joined without the lock: a finished thread may still be returning from ConnectionEnded.
    held.unlock();
    for (HostPlatform::ThreadHandle t : done)
        HostPlatform::JoinThread(t);
    held.lock();
}

void ProxyHost::StopAccepting() {
    HostPlatform::Notify("STOPPING=1\nSTATUS=stopping: draining the open sessions");
    // Not ready from here: a balancer sends new connections elsewhere while this one drains.
    m_stats.SetListening(false);
    m_bStopping = true;
    m_stopAccepting->Signal();
    if (m_acceptor.joinable())
        m_acceptor.join();
    closesocket(m_listener);
    m_listener = INVALID_SOCKET;
}

void ProxyHost::Drain() {
    if (m_options.m_nDrainSeconds == 0 || m_nActive.load() == 0)
        return;
    ErrorLine("draining " + std::to_string(m_nActive.load()) + " sessions for up to " +
              std::to_string(m_options.m_nDrainSeconds) + " s (quit again to close them now)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.m_nDrainSeconds);
    while (m_nActive.load() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        HostEvent event;
        // Polled as well as woken: a session's end posts no event.
        if (m_events->WaitFor(static_cast<unsigned>(std::min<long long>(left.count(), 50)), event) && !Handle(event)) {
            ErrorLine("second quit: closing the open sessions now");
            return;
        }
    }
    if (m_nActive.load() > 0)
        ErrorLine("drain time over: closing " + std::to_string(m_nActive.load()) + " sessions");
}

void ProxyHost::Shutdown() {
    if (m_bModuleInitialised) {
        if (m_nActive.load() > 0)
            m_module.DisconnectAllSessions();
        m_module.Exit();
    }

    // KxphExit closes every session it knows of; a thread that was between accept and its session
    // when that ran is caught by another round of disconnecting.
    std::unique_lock<std::mutex> held(m_threadLock);
    for (;;) {
        ReapFinished(held);
        if (m_threads.empty())
            break;
        if (!m_threadEnded.wait_for(held, std::chrono::milliseconds(500), [this] { return !m_finished.empty(); })) {
            held.unlock();
            m_module.DisconnectAllSessions();
            held.lock();
        }
    }
}
