// Plain loopback TCP for the fault cases, on the shared socket helpers: a peer that does exactly
// what a case asks (stops reading, closes half-way, resets), which the protocol peers of ymsgpeer
// are not made for.
#pragma once

#include <cstdint>
#include <string>

#include "KxPlatform.h"

class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(SOCKET s) : m_socket(s) {}
    ~RawSocket() { Close(); }
    RawSocket(RawSocket&& other) noexcept : m_socket(other.m_socket) { other.m_socket = INVALID_SOCKET; }
    RawSocket& operator=(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // A listener on 127.0.0.1 and a free port (Port()).
    static RawSocket Listen();
    static RawSocket Connect(uint16_t port);
    // The next connection within timeoutMs, or an invalid socket.
    RawSocket Accept(int timeoutMs) const;

    bool Valid() const { return m_socket != INVALID_SOCKET; }
    uint16_t Port() const;
    bool SendAll(const std::string& bytes) const;
    // Up to n bytes: returns early when the peer closed or timeoutMs passed without progress.
    std::string Receive(size_t n, int timeoutMs) const;
    // True when the peer closed (end of stream or an error) within timeoutMs; bytes still
    // arriving are read and dropped meanwhile.
    bool WaitClosed(int timeoutMs) const;
    // Sets the receive buffer (before Listen's sockets accept, it is inherited).
    void SetReceiveBuffer(int bytes) const;
    void Close();
    // Closes with a reset (SO_LINGER 0) rather than an orderly end.
    void Reset();

private:
    SOCKET m_socket = INVALID_SOCKET;
};
