// Minimal TCP socket wrapper of the test peer: the only file pair of the peer that knows which
// platform it runs on. Deliberately independent of the module's platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

namespace ymsgpeer {

// An owned stream socket (move-only). All calls are safe on an invalid socket and then fail.
class PeerSocket {
public:
#ifdef _WIN32
    using Handle = SOCKET;
#else
    using Handle = int;
#endif

    PeerSocket() = default;
    ~PeerSocket();
    PeerSocket(PeerSocket&& other) noexcept;
    PeerSocket& operator=(PeerSocket&& other) noexcept;
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    // Initialises the socket library once per process (WSAStartup on Windows); idempotent.
    static bool Startup();

    // Listens on a numeric address (IPv4 or IPv6 literal, no brackets); port 0 picks a free port.
    // On success *boundPort receives the real port. On failure returns an invalid socket and
    // describes the failure in *error (optional).
    static PeerSocket Listen(const std::string& address, uint16_t port, uint16_t* boundPort, std::string* error);

    // Connects to a numeric address or host name; blocks until connected or refused.
    static PeerSocket Connect(const std::string& host, uint16_t port, std::string* error);

    // Waits at most timeoutMs for a connection; returns an invalid socket on timeout or error.
    // *peer (optional) receives the peer's address as "ADDR:PORT" text.
    PeerSocket Accept(int timeoutMs, std::string* peer);

    // 1 readable (data, EOF or error pending), 0 timeout, -1 error.
    int WaitReadable(int timeoutMs) const;

    // Sends every byte; false when the connection failed. Never raises SIGPIPE.
    bool SendAll(const void* data, size_t size) const;
    // >0 bytes read, 0 orderly close, -1 error.
    long Recv(void* buffer, size_t size) const;

    void ShutdownSend() const;
    void ShutdownBoth() const;
    void SetNoDelay() const;
    void Close();
    bool Valid() const;

    // Last socket error number of the calling thread (WSAGetLastError or errno).
    static int LastError();

private:
    explicit PeerSocket(Handle h) : m_handle(h) {}
    Handle m_handle = kInvalid;
#ifdef _WIN32
    static constexpr Handle kInvalid = INVALID_SOCKET;
#else
    static constexpr Handle kInvalid = -1;
#endif
};

// Splits "ADDR:PORT" or "[IPV6]:PORT" into its parts; false when malformed.
bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port);
// The inverse: brackets around addresses that contain ':'.
std::string JoinHostPort(const std::string& host, uint16_t port);

} // namespace ymsgpeer
