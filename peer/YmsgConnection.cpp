#include "YmsgConnection.h"

#include <algorithm>

namespace ymsgpeer {

namespace {
// The reader wakes this often to notice Close(); closing a socket under a blocked wait does
// not wake it reliably on every platform.
constexpr int kPollMs = 20;
} // namespace

YmsgConnection::YmsgConnection(PeerSocket socket, std::string peer, Callbacks callbacks, bool keepHistory)
    : m_peer(std::move(peer)), m_callbacks(std::move(callbacks)), m_keepHistory(keepHistory),
      m_socket(std::move(socket)) {
    m_reader = std::thread([this] { ReadLoop(); });
}

YmsgConnection::~YmsgConnection() { Close(); }

bool YmsgConnection::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_socket.SendAll(bytes.data(), bytes.size());
}

bool YmsgConnection::SendSplit(const std::string& bytes, const std::vector<size_t>& offsets,
                               std::chrono::milliseconds pause) {
    size_t from = 0;
    for (size_t cut : offsets) {
        if (cut <= from || cut >= bytes.size())
            continue;
        if (!Send(bytes.substr(from, cut - from)))
            return false;
        std::this_thread::sleep_for(pause);
        from = cut;
    }
    return Send(bytes.substr(from));
}

bool YmsgConnection::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_packetCount >= count; });
}

bool YmsgConnection::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_byteCount >= count; });
}

bool YmsgConnection::WaitForClose(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_closed; });
}

std::string YmsgConnection::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<YmsgPacket> YmsgConnection::Packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<YmsgPacket> out;
    out.reserve(m_frames.size());
    for (const auto& f : m_frames)
        out.push_back(f.packet);
    return out;
}

std::vector<std::string> YmsgConnection::PacketBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_frames.size());
    for (const auto& f : m_frames)
        out.push_back(f.bytes);
    return out;
}

size_t YmsgConnection::ByteCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_byteCount;
}

size_t YmsgConnection::PacketCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packetCount;
}

uint64_t YmsgConnection::GarbageBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framer.GarbageBytes();
}

bool YmsgConnection::IsClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

void YmsgConnection::ShutdownSend() {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_socket.ShutdownSend();
}

void YmsgConnection::Close() {
    m_stop = true;
    if (std::this_thread::get_id() == m_reader.get_id())
        return;
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_reader.joinable())
        m_reader.join();
}

void YmsgConnection::ReadLoop() {
    std::vector<char> buffer(16384);
    while (!m_stop) {
        int ready = m_socket.WaitReadable(kPollMs);
        if (ready == 0)
            continue;
        if (ready < 0)
            break;
        long n = m_socket.Recv(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        std::vector<YmsgFramer::Frame> fresh;
        uint64_t skipped = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_byteCount += static_cast<size_t>(n);
            if (m_keepHistory)
                m_received.append(buffer.data(), static_cast<size_t>(n));
            uint64_t before = m_framer.GarbageBytes();
            m_framer.Feed(buffer.data(), static_cast<size_t>(n));
            skipped = m_framer.GarbageBytes() - before;
            YmsgFramer::Frame f;
            while (m_framer.Next(&f)) {
                ++m_packetCount;
                if (m_callbacks.onFrame)
                    fresh.push_back(f);
                if (m_keepHistory)
                    m_frames.push_back(std::move(f));
            }
        }
        m_cv.notify_all();
        if (m_callbacks.onBytes)
            m_callbacks.onBytes(buffer.data(), static_cast<size_t>(n));
        if (skipped && m_callbacks.onGarbage)
            m_callbacks.onGarbage(skipped);
        if (m_callbacks.onFrame)
            for (const auto& f : fresh)
                m_callbacks.onFrame(f);
    }
    {
        // The reader owns the socket's life: nobody else closes it, so a send never races with
        // a handle that was already given back.
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket.ShutdownBoth();
        m_socket.Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
    if (m_callbacks.onClose)
        m_callbacks.onClose();
}

} // namespace ymsgpeer
