#pragma once

#include <string>
#include <vector>

#include "KxPlatform.h"

// Loopback fixtures for every suite that talks over sockets: real sockets, no mocks. Each helper
// returns what it saw; the test asserts.
namespace KxTest {

// A listening socket on a loopback address and a free port (IPv4 127.0.0.1, or IPv6 ::1).
class Listener {
public:
    explicit Listener(bool ipv6 = false, int backlog = 16);
    ~Listener();
    bool Ok() const { return m_socket != INVALID_SOCKET; }
    SOCKET Accept();
    // INVALID_SOCKET when no connection comes within timeoutMs.
    SOCKET AcceptWithin(int timeoutMs);
    // The address clients connect to.
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    int AddressLength() const { return m_length; }
    unsigned short Port() const;
    void Close();
    // Hands the listening socket over to the caller, who closes it.
    SOCKET Release();

private:
    SOCKET m_socket;
    sockaddr_in6 m_address;
    int m_length;
};

SOCKET Connect(const sockaddr* address, int length);
// A connected pair: a is the connecting side, b the accepted one (both invalid on failure
// until they are made).
bool MakePair(SOCKET& a, SOCKET& b, bool ipv6 = false);
bool SendAll(SOCKET s, const std::string& data);
// True when s is readable (bytes, end of stream, an error, or a connection to accept) within
// timeoutMs.
bool Readable(SOCKET s, int timeoutMs);
// Reads until n bytes arrived or the peer closed; at most timeoutMs without progress.
std::string ReceiveBytes(SOCKET s, size_t n, int timeoutMs = 5000);
// What arrives on s until timeoutMs passes without progress (for checking that nothing does).
std::string ReceiveAny(SOCKET s, int timeoutMs);
// Waits until s has at least n readable bytes; false after timeoutMs.
bool WaitReadable(SOCKET s, size_t n, int timeoutMs = 5000);
// True when the peer closed (recv returns 0 or fails) within timeoutMs.
bool WaitPeerClosed(SOCKET s, int timeoutMs = 5000);
void CloseSocket(SOCKET& s);
// Closes s with a reset (SO_LINGER 0) rather than an orderly end.
void ResetSocket(SOCKET& s);
// An address nobody listens on (a port that was just free), for refused connections.
sockaddr_in RefusedAddress();
bool Ipv6Available();
// True when a close with SO_LINGER 0 sends a reset. Wine does not pass the option on to the host
// socket, so its close is always orderly.
bool AbortiveCloseResets();

} // namespace KxTest
