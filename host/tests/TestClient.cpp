/*
 * Opens one TCP connection to a numeric address, sends on it and waits for the peer to end it.
 * Connect, Send and WaitClosed share a single socket, so Connect has to come first.
 */
#include "TestClient.h"

#include "KxTestSockets.h"

#include <chrono>
#include <cstring>

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    // The reset makes a second call harmless, such as the destructor's after an explicit Close.
    m_socket = INVALID_SOCKET;
}

bool TestClient::Connect(const std::string& host, uint16_t port) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result) != 0)
        return false;
    // Overwrites the old handle without closing it, so call Close before connecting again. After a
    // failed connect the socket stays held until Close.
    m_socket = socket(result->ai_family, SOCK_STREAM, IPPROTO_TCP);
    bool ok =
        m_socket != INVALID_SOCKET && connect(m_socket, result->ai_addr, static_cast<int>(result->ai_addrlen)) == 0;
    freeaddrinfo(result);
    return ok;
}

bool TestClient::Send(const std::string& data) { return KxTest::SendAll(m_socket, data); }

bool TestClient::WaitClosed(int timeoutMs, std::string* received) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        // Recomputed on every pass, so a peer that keeps sending cannot stretch the wait; 1500 ms
        // left becomes 1 s and 500000 µs below.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval tv;
        tv.tv_sec = static_cast<long>(left.count() / 1000);
        tv.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
        int ready = select(0, &readable, nullptr, nullptr, &tv);
        if (ready == SOCKET_ERROR)
            return false;
        if (ready == 0)
            return false;
        int n = recv(m_socket, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0)
            return true;
        if (received != nullptr)
            received->append(buffer, static_cast<size_t>(n));
    }
}
