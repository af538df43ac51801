#include "YmsgServer.h"

#include "YmsgBuilders.h"

namespace ymsgpeer {

namespace {
constexpr int kAcceptPollMs = 20;
}

YmsgServer::~YmsgServer() { Stop(); }

bool YmsgServer::Start(const std::string& address, uint16_t port, std::string* error) {
    if (m_listener.Valid() || m_acceptor.joinable()) {
        if (error)
            *error = "already started";
        return false;
    }
    uint16_t bound = 0;
    m_listener = PeerSocket::Listen(address, port, &bound, error);
    if (!m_listener.Valid())
        return false;
    m_address = address;
    m_port = bound;
    m_stop = false;
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void YmsgServer::Stop() {
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    // The acceptor is gone, so the list no longer grows; connections close outside the lock
    // because their threads take it in callbacks.
    std::vector<YmsgConnection*> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& c : m_connections)
            all.push_back(c.get());
    }
    for (YmsgConnection* c : all)
        c->Close();
    m_listener.Close();
}

void YmsgServer::AcceptLoop() {
    while (!m_stop) {
        std::string peer;
        PeerSocket s = m_listener.Accept(kAcceptPollMs, &peer);
        if (!s.Valid())
            continue;
        size_t id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            id = m_connections.size();
            YmsgConnection::Callbacks cb;
            cb.onBytes = [this, id](const char* d, size_t n) {
                if (m_observers.onBytes)
                    m_observers.onBytes(id, d, n);
            };
            cb.onFrame = [this, id](const YmsgFramer::Frame& f) { OnFrame(id, f); };
            cb.onGarbage = [this, id](uint64_t n) {
                if (m_observers.onGarbage)
                    m_observers.onGarbage(id, n);
            };
            cb.onClose = [this, id] {
                if (m_observers.onClose)
                    m_observers.onClose(id);
                m_cv.notify_all();
            };
            // onOpen must precede anything the connection's thread reports.
            if (m_observers.onOpen)
                m_observers.onOpen(id, peer);
            m_connections.push_back(std::make_unique<YmsgConnection>(std::move(s), peer, std::move(cb), m_keepHistory));
        }
        m_cv.notify_all();
    }
}

void YmsgServer::OnFrame(size_t conn, const YmsgFramer::Frame& frame) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_packetTotal;
        if (m_keepHistory)
            m_all.push_back(frame.packet);
    }
    m_cv.notify_all();
    if (m_observers.onFrame)
        m_observers.onFrame(conn, frame);
    std::vector<YmsgPacket> answers;
    if (m_echo && frame.packet.service == kServiceMessage)
        answers.push_back(MakeEcho(frame.packet));
    if (m_responder) {
        std::vector<YmsgPacket> more = m_responder(conn, frame.packet);
        answers.insert(answers.end(), more.begin(), more.end());
    }
    if (answers.empty())
        return;
    YmsgConnection* c = Connection(conn);
    for (const auto& a : answers)
        if (!c || !c->SendPacket(a))
            break;
}

YmsgConnection* YmsgServer::Connection(size_t conn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return conn < m_connections.size() ? m_connections[conn].get() : nullptr;
}

size_t YmsgServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

size_t YmsgServer::PacketCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packetTotal;
}

size_t YmsgServer::ByteCount() const {
    std::vector<YmsgConnection*> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& c : m_connections)
            all.push_back(c.get());
    }
    size_t total = 0;
    for (YmsgConnection* c : all)
        total += c->ByteCount();
    return total;
}

bool YmsgServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_connections.size() >= count; });
}

bool YmsgServer::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_packetTotal >= count; });
}

bool YmsgServer::WaitForPackets(size_t conn, size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!WaitForConnections(conn + 1, timeout))
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return Connection(conn)->WaitForPackets(count, left.count() > 0 ? left : std::chrono::milliseconds(0));
}

bool YmsgServer::WaitForBytes(size_t conn, size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!WaitForConnections(conn + 1, timeout))
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return Connection(conn)->WaitForBytes(count, left.count() > 0 ? left : std::chrono::milliseconds(0));
}

bool YmsgServer::WaitForClose(size_t conn, std::chrono::milliseconds timeout) const {
    YmsgConnection* c = Connection(conn);
    return c && c->WaitForClose(timeout);
}

std::string YmsgServer::Received(size_t conn) const {
    YmsgConnection* c = Connection(conn);
    return c ? c->Received() : std::string();
}

std::vector<YmsgPacket> YmsgServer::Packets(size_t conn) const {
    YmsgConnection* c = Connection(conn);
    return c ? c->Packets() : std::vector<YmsgPacket>();
}

std::vector<std::string> YmsgServer::PacketBytes(size_t conn) const {
    YmsgConnection* c = Connection(conn);
    return c ? c->PacketBytes() : std::vector<std::string>();
}

uint64_t YmsgServer::GarbageBytes(size_t conn) const {
    YmsgConnection* c = Connection(conn);
    return c ? c->GarbageBytes() : 0;
}

bool YmsgServer::IsClosed(size_t conn) const {
    YmsgConnection* c = Connection(conn);
    return c && c->IsClosed();
}

std::vector<YmsgPacket> YmsgServer::AllPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_all;
}

bool YmsgServer::Send(size_t conn, const std::string& bytes) {
    YmsgConnection* c = Connection(conn);
    return c && c->Send(bytes);
}

void YmsgServer::CloseConnection(size_t conn) {
    YmsgConnection* c = Connection(conn);
    if (c)
        c->Close();
}

} // namespace ymsgpeer
