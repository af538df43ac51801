// One TCP connection of the peer: a reader thread records every byte received and frames
// packets from them; any thread may send. Shared by YmsgServer (one per accepted client) and
// YmsgClient.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "YmsgFramer.h"
#include "YmsgPacket.h"

namespace ymsgpeer {

class YmsgConnection {
public:
    // Called on the reader thread, with no lock of the connection held, so they may Send().
    struct Callbacks {
        std::function<void(const char* data, size_t size)> onBytes;
        std::function<void(const YmsgFramer::Frame& frame)> onFrame;
        std::function<void(uint64_t skippedBytes)> onGarbage; // newly skipped bytes of one chunk
        std::function<void()> onClose;                        // the reader has ended
    };

    // Takes a connected socket and starts the reader. `peer` is a text for reports. Without
    // history (long benchmark runs) bytes and packets are only counted, not kept: Received(),
    // Packets() and PacketBytes() stay empty while the counts and waits work as before.
    YmsgConnection(PeerSocket socket, std::string peer, Callbacks callbacks, bool keepHistory = true);
    ~YmsgConnection();
    YmsgConnection(const YmsgConnection&) = delete;
    YmsgConnection& operator=(const YmsgConnection&) = delete;

    // False once the connection is closed or a send fails.
    bool Send(const std::string& bytes);
    bool SendPacket(const YmsgPacket& packet) { return Send(packet.Encode()); }
    // Sends bytes in pieces cut at the given offsets (ascending; out-of-range ones are ignored),
    // pausing between pieces so that the receiver sees separate arrivals.
    bool SendSplit(const std::string& bytes, const std::vector<size_t>& offsets, std::chrono::milliseconds pause);

    // Each waits at most `timeout`; true when the condition holds.
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForClose(std::chrono::milliseconds timeout) const;

    std::string Received() const;
    std::vector<YmsgPacket> Packets() const;
    std::vector<std::string> PacketBytes() const;
    size_t PacketCount() const;
    size_t ByteCount() const;
    uint64_t GarbageBytes() const;
    // True once the reader has ended (peer closed, error or Close()).
    bool IsClosed() const;
    const std::string& Peer() const { return m_peer; }

    void ShutdownSend();
    // Ends the reader and closes the socket; idempotent. From a callback it only asks the
    // reader to end.
    void Close();

private:
    void ReadLoop();

    std::string m_peer;
    Callbacks m_callbacks;
    const bool m_keepHistory;
    PeerSocket m_socket;
    std::mutex m_socketMutex; // guards closing m_socket against concurrent sends
    std::atomic<bool> m_stop{false};
    std::mutex m_joinMutex; // Close() from several threads joins once

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::string m_received;
    YmsgFramer m_framer;
    std::vector<YmsgFramer::Frame> m_frames;
    size_t m_byteCount = 0;
    size_t m_packetCount = 0;
    bool m_closed = false;

    std::thread m_reader; // last: starts after every other member exists
};

} // namespace ymsgpeer
