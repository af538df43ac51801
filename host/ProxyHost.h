// The host itself: loads the module, listens, runs each accepted connection on its own thread
// through KxphMain, takes commands (stdin, signals, console events) on the calling thread, and
// shuts down in order: stop accepting, drain, disconnect the rest, KxphExit, wait for the
// connection threads, summary.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostCallbacks.h"
#include "HostConfigBlob.h"
#include "HostEventQueue.h"
#include "HostModule.h"
#include "HostOptions.h"
#include "HostPlatform.h"
#include "HostStats.h"
#include "KxPlatform.h"
#include "MetricsExporter.h"
#include "ProxyHeader.h"
#include "ScanPolicy.h"
#include "OwnUpstreams.h"
#include "SessionWatch.h"
#include "VerdictWriter.h"

class ProxyHost {
public:
    // The stack reserved for each session thread: the module's deepest measured use (see the
    // README, "What a host gives each session") with a wide margin. The 2 MiB default would
    // exhaust a 32-bit address space at about 600 sessions.
    static constexpr size_t kSessionStackBytes = 256 * 1024;
    // How often a worker at its share of --max-sessions looks whether it has room again.
    static constexpr unsigned kFullWorkerPauseMs = 20;
    // How long a connection has to send its PROXY header (--accept-proxy).
    static constexpr unsigned kProxyHeaderTimeoutMs = 10000;

    explicit ProxyHost(const HostOptions& options);
    ~ProxyHost();
    ProxyHost(const ProxyHost&) = delete;
    ProxyHost& operator=(const ProxyHost&) = delete;

    // Runs until told to quit. 0 after a clean shutdown; 2 when the host cannot start (the reason
    // is one "kxhost: ..." line on stderr); 3 after a shutdown in which verdicts were lost.
    int Run();

    // "a.b.c.d:port" or "[v6]:port" for a socket address.
    static std::string EndpointText(const sockaddr* address, int length);
    // A socket listening where options' --listen says, prepared as the host's own; bound: the
    // address it got (the port when 0 was asked). INVALID_SOCKET with a one-line reason on failure.
    // Needs WSAStartup.
    static SOCKET OpenListeningSocket(const HostOptions& options, sockaddr_storage& bound, int& length,
                                      std::string& error);
    // Reads commands (disconnect, reload, stats, quit) from standard input until its end and posts
    // them to events; the end of input posts a quit unless one was read. Never returns before the
    // input ends: run it on a detached thread.
    static void ReadCommands(std::shared_ptr<HostEventQueue> events);

private:
    struct Connection {
        ProxyHost* pHost;
        SOCKET client;
        uint32_t nNumber;
        std::string peer;
    };

    bool Start(std::string& error);
    bool ResolveUpstream(std::string& error);
    // Whether --mark's mark can be set here (SO_MARK needs CAP_NET_ADMIN).
    bool CheckMark(std::string& error);
    // The host's own listener, or a worker's inherited one.
    bool OpenListener(std::string& error);
    void AcceptLoop();
    // Waits up to milliseconds, or until the accept loop is told to stop (true then).
    bool PauseAccepting(unsigned milliseconds);
    static void RunConnection(void* raw);
    void ServeConnection(SOCKET client, uint32_t connection, const std::string& acceptedFrom);
    // How the session's connect to the server ended, as the connection's line says it (empty:
    // it connected); a failure is counted, written to the verdict file and named in failure
    // ("timeout", "refused").
    // True when client is one of kxhost's own upstream connections, come back (OwnUpstreams);
    // originalDestination: where a redirected client was headed (null: the address it reached).
    bool FromOwnUpstream(SOCKET client, const sockaddr_storage* originalDestination);
    std::string ConnectOutcomeText(uint32_t connection, SessionWatch::Outcome watched, SOCKET upstream,
                                   std::string& failure);
    // What the line of an ended connection tells.
    struct ConnectionFacts {
        uint32_t connection;
        std::string client; // the client (the PROXY header's source behind a balancer)
        std::string via;    // the balancer it came through; empty: none
        std::string server;
        std::string outcome;        // empty: served
        std::string connectFailure; // "timeout", "refused"; empty: none
        double seconds;
        uint64_t fromClient;
        uint64_t toClient;
        HostCallbacks::Tally tally;
    };
    // The line on stderr, as --log-format says.
    void ConnectionLine(const ConnectionFacts& facts);
    // The line of a connection closed before any session (refused, not redirected, no PROXY
    // header): "connection N from PEER: WHY", or the JSON object with WHY as its outcome.
    void ClosedLine(uint32_t connection, const std::string& peer, const std::string& why);
    void ConnectionEnded(uint32_t connection);
    void ReapFinished(std::unique_lock<std::mutex>& held);
    // Re-reads the block file and reopens the verdict file; says the result on one line and
    // counts it.
    HostStats::ReloadResult Reload();
    // --reload-status: "N line" replaces the file's line (N: the reloads so far).
    void WriteReloadStatus(const std::string& line);
    // One control event; false once it was a quit.
    bool Handle(HostEvent event);
    void StopAccepting();
    void Drain();
    void Shutdown();

    const HostOptions& m_options;
    HostStats m_stats;
    ScanPolicy m_policy;
    VerdictWriter m_verdicts;
    HostConfigBlob m_config;
    HostModule m_module;
    OwnUpstreams m_ownUpstreams; // outlives m_callbacks, which adds to it
    std::unique_ptr<HostCallbacks> m_callbacks;
    std::unique_ptr<MetricsExporter> m_metrics;
    std::unique_ptr<SessionWatch> m_watch;
    // Shared with the stdin reader, which is never joined (it may sit in a read until exit).
    std::shared_ptr<HostEventQueue> m_events;
    bool m_bHandlersInstalled = false;
    bool m_bModuleInitialised = false;
    bool m_bWinsock = false;
    uint32_t m_nMaxSessions = 1;

    sockaddr_storage m_upstream;
    int m_nUpstreamLength = 0;
    sockaddr_storage m_listening;
    int m_nListeningLength = 0;
    SOCKET m_listener = INVALID_SOCKET;
    std::unique_ptr<KxWakeup> m_stopAccepting; // made after WSAStartup: it is a socket on Windows
    std::thread m_acceptor;

    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bReloadNext{false};
    uint64_t m_nReloads = 0; // the control thread's own
    std::atomic<uint64_t> m_nConnections{0};
    std::atomic<uint32_t> m_nActive{0}; // connection threads started and not yet ended

    std::mutex m_threadLock;
    std::condition_variable m_threadEnded;
    std::map<uint32_t, HostPlatform::ThreadHandle> m_threads; // running or finished, not yet joined
    std::vector<uint32_t> m_finished;                         // finished, to be joined
};
