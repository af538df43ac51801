// The host itself: loads the module, listens, runs each accepted connection on its own thread
// through KxphMain, takes commands (stdin, signals, console events) on the calling thread, and
// shuts down in order: stop accepting, KxphExit, wait for the connection threads, summary.
#pragma once

#include <atomic>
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
#include "KxPlatform.h"
#include "ScanPolicy.h"
#include "VerdictWriter.h"

class ProxyHost {
public:
    explicit ProxyHost(const HostOptions& options);
    ~ProxyHost();
    ProxyHost(const ProxyHost&) = delete;
    ProxyHost& operator=(const ProxyHost&) = delete;

    // Runs until told to quit. 0 after a clean shutdown; 2 when the host cannot start (the reason
    // is one "kxhost: ..." line on stderr).
    int Run();

    // "a.b.c.d:port" or "[v6]:port" for a socket address.
    static std::string EndpointText(const sockaddr* address, int length);

private:
    bool Start(std::string& error);
    bool ResolveUpstream(std::string& error);
    bool OpenListener(std::string& error);
    void AcceptLoop();
    void ServeConnection(SOCKET client, uint32_t connection);
    void ConnectionEnded(uint32_t connection);
    void ReapFinished(std::unique_lock<std::mutex>& held);
    void Shutdown();
    static void ReadCommands(std::shared_ptr<HostEventQueue> events);

    const HostOptions& m_options;
    ScanPolicy m_policy;
    VerdictWriter m_verdicts;
    HostConfigBlob m_config;
    HostModule m_module;
    std::unique_ptr<HostCallbacks> m_callbacks;
    // Shared with the stdin reader, which is never joined (it may sit in a read until exit).
    std::shared_ptr<HostEventQueue> m_events;
    bool m_bHandlersInstalled = false;
    bool m_bModuleInitialised = false;
    bool m_bWinsock = false;

    sockaddr_storage m_upstream;
    int m_nUpstreamLength = 0;
    SOCKET m_listener = INVALID_SOCKET;
    std::unique_ptr<KxWakeup> m_stopAccepting; // made after WSAStartup: it is a socket on Windows
    std::thread m_acceptor;

    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bReloadNext{false};
    std::atomic<uint64_t> m_nConnections{0};

    std::mutex m_threadLock;
    std::condition_variable m_threadEnded;
    std::map<uint32_t, std::thread> m_threads; // running or finished, not yet joined
    std::vector<uint32_t> m_finished;           // finished, to be joined
};
