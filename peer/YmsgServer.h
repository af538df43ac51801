// A YMSG server stand-in on a loopback port: accepts any number of clients, records what each
// sends, answers packets (echo or a responder of the caller) and sends scripted packets.
// Connections are numbered from 0 in the order they were accepted. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "YmsgConnection.h"
#include "YmsgFramer.h"
#include "YmsgPacket.h"

namespace ymsgpeer {

class YmsgServer {
public:
    // Packets to send back for one received packet (in order); runs on the connection's thread.
    using Responder = std::function<std::vector<YmsgPacket>(size_t conn, const YmsgPacket& packet)>;
    // Observers for reports (the tool prints from them); run on the connection's thread.
    struct Observers {
        std::function<void(size_t conn, const std::string& peer)> onOpen;
        std::function<void(size_t conn, const char* data, size_t size)> onBytes;
        std::function<void(size_t conn, const YmsgFramer::Frame& frame)> onFrame;
        std::function<void(size_t conn, uint64_t skippedBytes)> onGarbage;
        std::function<void(size_t conn)> onClose;
    };

    YmsgServer() = default;
    ~YmsgServer();
    YmsgServer(const YmsgServer&) = delete;
    YmsgServer& operator=(const YmsgServer&) = delete;

    // Configure before Start().
    // Echo: every type-6 packet is answered with the same text from the buddy (MakeEcho).
    void SetEcho(bool on) { m_echo = on; }
    void SetResponder(Responder responder) { m_responder = std::move(responder); }
    void SetObservers(Observers observers) { m_observers = std::move(observers); }
    // Off: connections count bytes and packets but keep neither (see YmsgConnection);
    // AllPackets() stays empty too.
    void SetKeepHistory(bool on) { m_keepHistory = on; }

    // Listens on a numeric IPv4 or IPv6 address; port 0 picks a free one. False with *error set
    // when the address cannot be bound.
    bool Start(const std::string& address, uint16_t port, std::string* error = nullptr);
    // Closes every connection and the listener; idempotent.
    void Stop();

    uint16_t Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    std::string Endpoint() const { return JoinHostPort(m_address, m_port); }

    size_t ConnectionCount() const;
    // Totals over all connections.
    size_t PacketCount() const;
    size_t ByteCount() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForPackets(size_t conn, size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForBytes(size_t conn, size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForClose(size_t conn, std::chrono::milliseconds timeout) const;

    // Per connection; an unknown connection gives empty results and false.
    std::string Received(size_t conn) const;
    std::vector<YmsgPacket> Packets(size_t conn) const;
    std::vector<std::string> PacketBytes(size_t conn) const;
    uint64_t GarbageBytes(size_t conn) const;
    bool IsClosed(size_t conn) const;
    // Every packet of every connection in the order the server framed them.
    std::vector<YmsgPacket> AllPackets() const;

    bool Send(size_t conn, const std::string& bytes);
    bool SendPacket(size_t conn, const YmsgPacket& packet) { return Send(conn, packet.Encode()); }
    void CloseConnection(size_t conn);

private:
    void AcceptLoop();
    void OnFrame(size_t conn, const YmsgFramer::Frame& frame);
    YmsgConnection* Connection(size_t conn) const;

    bool m_echo = false;
    bool m_keepHistory = true;
    Responder m_responder;
    Observers m_observers;

    std::string m_address;
    uint16_t m_port = 0;
    PeerSocket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::unique_ptr<YmsgConnection>> m_connections;
    std::vector<YmsgPacket> m_all;
    size_t m_packetTotal = 0;
};

} // namespace ymsgpeer
