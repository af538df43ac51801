// A loopback address whose server never answers a connect: a listener that never accepts, its
// backlog filled, so further handshakes get no reply (a connect to it blocks until closed).
#pragma once

#include <vector>

#include "KxPlatform.h"

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // False when the system answered every attempt (the test should skip then).
    bool Ready() const { return m_bReady; }
    const sockaddr_in& Address() const { return m_address; }

private:
    SOCKET m_listener = INVALID_SOCKET;
    std::vector<SOCKET> m_fillers;
    sockaddr_in m_address{};
    bool m_bReady = false;
};
