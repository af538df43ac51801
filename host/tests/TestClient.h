// A blocking loopback client for the host's end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

#include "KxPlatform.h"

class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // host: a numeric IPv4 or IPv6 address.
    bool Connect(const std::string& host, uint16_t port);
    bool Send(const std::string& data);
    void Close();
    // True when the peer closes the connection within timeoutMs; what arrived first is appended
    // to received when given.
    bool WaitClosed(int timeoutMs, std::string* received = nullptr);

private:
    SOCKET m_socket = INVALID_SOCKET;
};
