#include "ProxyHost.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "HostPlatform.h"

namespace {

void ErrorLine(const std::string& text) {
    fprintf(stderr, "kxhost: %s\n", text.c_str());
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
        error = "cannot resolve " + WithPort(host, port) + " (error " + std::to_string(rc) + ")";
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

ProxyHost::ProxyHost(const HostOptions& options)
    : m_options(options), m_events(std::make_shared<HostEventQueue>()) {
    memset(&m_upstream, 0, sizeof m_upstream);
}

ProxyHost::~ProxyHost() {
    if (m_acceptor.joinable()) {
        m_stopAccepting->Signal();
        m_acceptor.join();
    }
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    if (m_bHandlersInstalled) HostPlatform::RemoveHandlers();
    m_module.Unload();
    if (m_bWinsock) WSACleanup();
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
    if (m_options.m_bTransparent) return true;
    if (!Resolve(m_options.m_strUpstreamHost, m_options.m_nUpstreamPort, false, m_upstream, m_nUpstreamLength, error)) {
        error = "--upstream: " + error;
        return false;
    }
    return true;
}

bool ProxyHost::OpenListener(std::string& error) {
    const std::string where = WithPort(m_options.m_strListenHost, m_options.m_nListenPort);
    sockaddr_storage address;
    int length = 0;
    if (!Resolve(m_options.m_strListenHost, m_options.m_nListenPort, true, address, length, error)) {
        error = "--listen: " + error;
        return false;
    }
    m_listener = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (m_listener == INVALID_SOCKET) {
        error = "cannot create the listening socket for " + where + " (error " + std::to_string(WSAGetLastError()) + ")";
        return false;
    }
    HostPlatform::PrepareListener(m_listener);
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        int code = WSAGetLastError();
        error = "cannot listen on " + where + (code == WSAEADDRINUSE ? ": the port is in use" : "") + " (error " +
                std::to_string(code) + ")";
        return false;
    }
    if (listen(m_listener, SOMAXCONN) != 0) {
        int code = WSAGetLastError();
        error = "cannot listen on " + where + (code == WSAEADDRINUSE ? ": the port is in use" : "") + " (error " +
                std::to_string(code) + ")";
        return false;
    }
    return true;
}

bool ProxyHost::Start(std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "WSAStartup failed";
        return false;
    }
    m_bWinsock = true;
    m_stopAccepting.reset(new KxWakeup);
    if (m_stopAccepting->Handle() == INVALID_SOCKET) {
        error = "cannot create the accept loop's stop handle (error " + std::to_string(WSAGetLastError()) + ")";
        return false;
    }

    for (const std::string& word : m_options.m_blockWords) m_policy.AddWord(word);
    for (const std::string& id : m_options.m_blockRecipients) m_policy.AddRecipient(id);
    if (!m_options.m_strBlockFile.empty() && !m_policy.LoadBlockFile(m_options.m_strBlockFile, error)) return false;
    if (!m_options.m_strVerdictsPath.empty() && !m_verdicts.Open(m_options.m_strVerdictsPath, error)) return false;
    for (const HostOptions::CloseEntry& entry : m_options.m_closeEntries) {
        if (entry.bImage) m_config.AddImage(entry.name);
        else m_config.AddProcess(entry.name);
    }
    if (!ResolveUpstream(error)) return false;

    const std::string modulePath =
        m_options.m_strModulePath.empty() ? HostModule::DefaultPath() : m_options.m_strModulePath;
    if (!m_module.Load(modulePath, error)) return false;
    // Before the module is initialised: a port in use must not leave a half-started module behind.
    if (!OpenListener(error)) return false;

    m_callbacks.reset(new HostCallbacks(m_policy, m_options.m_strVerdictsPath.empty() ? nullptr : &m_verdicts,
                                        m_config, m_options.m_nHandlerId, m_options.m_bVerbose));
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

    std::string warning;
    m_bHandlersInstalled = HostPlatform::InstallHandlers(m_events.get(), warning);
    if (!m_bHandlersInstalled) ErrorLine(warning);
    return true;
}

int ProxyHost::Run() {
    std::string error;
    if (!Start(error)) {
        ErrorLine(error);
        return 2;
    }

    sockaddr_storage bound;
    int boundLength = sizeof bound;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_acceptor = std::thread(&ProxyHost::AcceptLoop, this);
    if (m_options.m_bControlStdin) std::thread(&ProxyHost::ReadCommands, m_events).detach();
    printf("kxhost: listening on %s\n", EndpointText(reinterpret_cast<sockaddr*>(&bound), boundLength).c_str());
    fflush(stdout);

    for (;;) {
        HostEvent event = m_events->Wait();
        if (event == HostEvent::Quit) break;
        if (event == HostEvent::Disconnect) {
            m_module.DisconnectAllSessions();
            ErrorLine("disconnected all sessions");
        } else if (event == HostEvent::Reload) {
            if (!m_policy.Reload(error)) ErrorLine(error + "; keeping the words in force");
            // The next connection asks the module to reload its configuration too.
            m_bReloadNext = true;
            ErrorLine("reloaded (" + std::to_string(m_policy.WordCount()) + " words)");
        }
    }
    Shutdown();
    if (size_t leaked = m_callbacks->OpenContextCount())
        ErrorLine("module fault: " + std::to_string(leaked) + " scan contexts never released");
    printf("kxhost: %llu connections, %llu scanned, %llu blocked\n",
           static_cast<unsigned long long>(m_nConnections.load()),
           static_cast<unsigned long long>(m_callbacks->ScannedCount()),
           static_cast<unsigned long long>(m_callbacks->BlockedCount()));
    fflush(stdout);
    return 0;
}

void ProxyHost::ReadCommands(std::shared_ptr<HostEventQueue> events) {
    std::string pending;
    char buffer[512];
    for (;;) {
        int n = HostPlatform::ReadStandardInput(buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            size_t first = line.find_first_not_of(" \t\r");
            size_t last = line.find_last_not_of(" \t\r");
            std::string command = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
            if (command.empty()) continue;
            if (command == "quit") {
                events->Post(HostEvent::Quit);
                return;
            } else if (command == "disconnect") {
                events->Post(HostEvent::Disconnect);
            } else if (command == "reload") {
                events->Post(HostEvent::Reload);
            } else {
                ErrorLine("unknown command '" + command + "' (disconnect, reload, quit)");
            }
        }
    }
    events->Post(HostEvent::Quit);
}

void ProxyHost::AcceptLoop() {
    uint32_t connection = 0;
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_listener, &readable);
        FD_SET(m_stopAccepting->Handle(), &readable);
        int ready = select(0, &readable, nullptr, nullptr, nullptr);
        if (m_bStopping) return;
        if (ready == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code == WSAEINTR) continue;
            ErrorLine("select on the listening socket failed (error " + std::to_string(code) + ")");
            Sleep(100);
            continue;
        }
        if (!FD_ISSET(m_listener, &readable)) continue;
        SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            int code = WSAGetLastError();
            // A client that gave up before being accepted is not the host's problem.
            if (code != WSAECONNABORTED && code != WSAECONNRESET && code != WSAEINTR && code != WSAEWOULDBLOCK) {
                ErrorLine("accept failed (error " + std::to_string(code) + ")");
                Sleep(100); // out of descriptors: do not spin
            }
            continue;
        }
        ++connection;
        ++m_nConnections;
        std::unique_lock<std::mutex> held(m_threadLock);
        ReapFinished(held);
        try {
            m_threads.emplace(connection, std::thread(&ProxyHost::ServeConnection, this, client, connection));
        } catch (const std::exception&) {
            ErrorLine("cannot start a thread for connection " + std::to_string(connection));
            closesocket(client);
        }
    }
}

void ProxyHost::ServeConnection(SOCKET client, uint32_t connection) {
    HostCallbacks::SetCurrentConnection(connection);
    sockaddr_storage server;
    int serverLength = 0;
    std::string error;
    if (m_bStopping) {
        closesocket(client);
    } else if (m_options.m_bTransparent && !HostPlatform::OriginalDestination(client, server, serverLength, error)) {
        ErrorLine("connection " + std::to_string(connection) + ": " + error);
        closesocket(client);
    } else {
        if (!m_options.m_bTransparent) {
            server = m_upstream;
            serverLength = m_nUpstreamLength;
        }
        ConnectionInfo info;
        memset(&info, 0, sizeof info);
        info.inspectionMode = m_options.m_nInspectionMode;
        info.reloadConfig = m_bReloadNext.exchange(false) ? 1 : 0;
        info.hostTag = connection;
        int result = 0;
        try {
            result = m_module.Main(client, reinterpret_cast<const sockaddr*>(&server), serverLength, &info);
        } catch (...) {
            // The session was made and is gone with the socket it owned; only the report is left.
            ErrorLine("connection " + std::to_string(connection) + ": the module threw an exception");
        }
        // Any other result means no session was made, and the socket is still the host's.
        if (result != 0) {
            if (m_options.m_bVerbose)
                ErrorLine("connection " + std::to_string(connection) + ": KxphMain returned " + std::to_string(result));
            closesocket(client);
        }
    }
    ConnectionEnded(connection);
}

void ProxyHost::ConnectionEnded(uint32_t connection) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_finished.push_back(connection);
    m_threadEnded.notify_all();
}

void ProxyHost::ReapFinished(std::unique_lock<std::mutex>& held) {
    std::vector<std::thread> done;
    for (uint32_t connection : m_finished) {
        auto it = m_threads.find(connection);
        if (it == m_threads.end()) continue;
        done.push_back(std::move(it->second));
        m_threads.erase(it);
    }
    m_finished.clear();
    // Joined without the lock: a finished thread may still be returning from ConnectionEnded.
    held.unlock();
    for (std::thread& t : done) t.join();
    held.lock();
}

void ProxyHost::Shutdown() {
    m_bStopping = true;
    m_stopAccepting->Signal();
    if (m_acceptor.joinable()) m_acceptor.join();
    closesocket(m_listener);
    m_listener = INVALID_SOCKET;

    if (m_bModuleInitialised) m_module.Exit();

    // KxphExit closes every session it knows of; a thread that was between accept and its session
    // when that ran is caught by another round of disconnecting.
    std::unique_lock<std::mutex> held(m_threadLock);
    for (;;) {
        ReapFinished(held);
        if (m_threads.empty()) break;
        if (!m_threadEnded.wait_for(held, std::chrono::milliseconds(500), [this] { return !m_finished.empty(); })) {
            held.unlock();
            m_module.DisconnectAllSessions();
            held.lock();
        }
    }
}
