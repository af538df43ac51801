// A YMSG client stand-in: connects to a server (or a proxy in front of one), sends raw bytes or
// packets, and records and frames what comes back. Thread-safe, except that Connect() and
// Close() belong to the owning thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "YmsgConnection.h"
#include "YmsgPacket.h"

namespace ymsgpeer {

class YmsgClient {
public:
    YmsgClient() = default;
    ~YmsgClient() { Close(); }
    YmsgClient(const YmsgClient&) = delete;
    YmsgClient& operator=(const YmsgClient&) = delete;

    // Off before Connect(): received bytes and packets are counted, not kept (long runs).
    void SetKeepHistory(bool on) { m_keepHistory = on; }

    // Connects to a numeric address or host name; false with *error set on failure. A client
    // connects once; Close() it before connecting again.
    bool Connect(const std::string& host, uint16_t port, std::string* error = nullptr);
    // "ADDR:PORT" or "[IPV6]:PORT".
    bool Connect(const std::string& hostPort, std::string* error = nullptr);

    // All of these fail (false, empty) when not connected.
    bool Send(const std::string& bytes);
    bool SendPacket(const YmsgPacket& packet) { return Send(packet.Encode()); }
    // Cuts the bytes at the given offsets and pauses between pieces (forces receive boundaries).
    bool SendSplit(const std::string& bytes, const std::vector<size_t>& offsets,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(50));

    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout) const;
    // True once the other side closed (or the connection failed).
    bool WaitForClose(std::chrono::milliseconds timeout) const;

    std::string Received() const;
    std::vector<YmsgPacket> Packets() const;
    size_t PacketCount() const;
    size_t ByteCount() const;
    uint64_t GarbageBytes() const;
    bool IsConnected() const { return m_connection != nullptr; }

    void ShutdownSend();
    void Close();

private:
    bool m_keepHistory = true;
    std::unique_ptr<YmsgConnection> m_connection;
};

} // namespace ymsgpeer
