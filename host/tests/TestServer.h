// A loopback server for the host's end-to-end tests: accepts every connection and keeps what each
// one sent, so a test can see which lines the module forwarded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KxPlatform.h"

class TestServer {
public:
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Listens on 127.0.0.1 and a free port.
    bool Start();
    uint16_t Port() const { return m_nPort; }
    // Waits until the index-th accepted connection (0-based) has sent text containing needle.
    bool WaitFor(size_t index, const std::string& needle, int timeoutMs);
    // Waits until the index-th connection's peer has closed it.
    bool WaitClosed(size_t index, int timeoutMs);
    std::string Received(size_t index);
    size_t ConnectionCount();

private:
    struct Connection {
        SOCKET s;
        std::string received;
        bool closed;
    };
    void Loop();

    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_nPort = 0;
    KxWakeup m_stop;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
};
