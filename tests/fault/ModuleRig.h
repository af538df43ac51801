// The built module as a host drives it: loaded from beside the executable, started with a minimal
// host table (scan contexts, a scanner that passes everything), and a farm of connections through
// KxphMain between raw sockets of the caller and a server that accepts and never reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"
#include "RecordingHost.h"

class ModuleRig {
public:
    ModuleRig() { m_host.KeepScans(false); }
    ~ModuleRig(); // FreeLibrary (after Exit when the caller did not call it)
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    // Loads KxphYmsg from the executable's folder and calls KxphInit; false with error set.
    bool Load(std::string& error);

    KxphMainFn main = nullptr;
    KxphDisconnectAllSessionsFn disconnectAll = nullptr;
    KxphExitFn exit = nullptr;
    bool exited = false;

private:
    // First member, so it outlives the module's last callback (the destructor's KxphExit).
    KxTest::RecordingHost m_host;
    HMODULE m_hModule = nullptr;
    KxphInitFn m_init = nullptr;
};

class SessionFarm {
public:
    explicit SessionFarm(ModuleRig& rig);
    // Closes every socket of the farm (which ends sessions still running) and joins the threads.
    ~SessionFarm();
    SessionFarm(const SessionFarm&) = delete;
    SessionFarm& operator=(const SessionFarm&) = delete;

    // The listeners; false with error set.
    bool Start(std::string& error);
    // Opens count more sessions, each running KxphMain on a thread of its own, and waits until
    // the module connected each to the server. False with error set.
    bool Open(size_t count, std::string& error);
    // Makes session i's thread block sending to the server, which never reads: sends YMSG
    // messages from its client until nothing more goes for a while. The bytes sent.
    size_t Block(size_t i);
    // Waits until every KxphMain call has returned; false after timeout.
    bool WaitAllReturned(std::chrono::milliseconds timeout);
    size_t Returned() const { return m_returned.load(); }
    size_t Size() const { return m_sessions.size(); }
    // True when every client and server socket sees its peer closed within timeout in all.
    bool AllPeersClosed(std::chrono::milliseconds timeout);
    // Closes the server sockets: a session blocked sending then fails and ends.
    void CloseServerSide();
    // The results of the KxphMain calls that returned.
    std::vector<int> Results();

private:
    struct Session {
        SOCKET client = INVALID_SOCKET; // the test's client end
        SOCKET server = INVALID_SOCKET; // the server's accepted end, never read
        std::thread thread;
        int result = 1234;
    };

    ModuleRig& m_rig;
    SOCKET m_front = INVALID_SOCKET; // where the clients connect; accepted sockets go to KxphMain
    SOCKET m_back = INVALID_SOCKET;  // the server the module connects to
    sockaddr_in m_frontAddress{};
    sockaddr_in m_backAddress{};
    ConnectionInfo m_conn{};
    std::vector<Session*> m_sessions;
    std::atomic<size_t> m_returned{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
};
