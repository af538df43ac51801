#include "YmsgClient.h"

#include "PeerSocket.h"

namespace ymsgpeer {

bool YmsgClient::Connect(const std::string& host, uint16_t port, std::string* error) {
    if (m_connection) {
        if (error)
            *error = "already connected";
        return false;
    }
    PeerSocket s = PeerSocket::Connect(host, port, error);
    if (!s.Valid())
        return false;
    m_connection = std::make_unique<YmsgConnection>(std::move(s), JoinHostPort(host, port), YmsgConnection::Callbacks(),
                                                    m_keepHistory);
    return true;
}

bool YmsgClient::Connect(const std::string& hostPort, std::string* error) {
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(hostPort, &host, &port)) {
        if (error)
            *error = "not ADDR:PORT: " + hostPort;
        return false;
    }
    return Connect(host, port, error);
}

bool YmsgClient::Send(const std::string& bytes) { return m_connection && m_connection->Send(bytes); }

bool YmsgClient::SendSplit(const std::string& bytes, const std::vector<size_t>& offsets,
                           std::chrono::milliseconds pause) {
    return m_connection && m_connection->SendSplit(bytes, offsets, pause);
}

bool YmsgClient::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const {
    return m_connection && m_connection->WaitForPackets(count, timeout);
}

bool YmsgClient::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const {
    return m_connection && m_connection->WaitForBytes(count, timeout);
}

bool YmsgClient::WaitForClose(std::chrono::milliseconds timeout) const {
    return m_connection && m_connection->WaitForClose(timeout);
}

std::string YmsgClient::Received() const { return m_connection ? m_connection->Received() : std::string(); }

std::vector<YmsgPacket> YmsgClient::Packets() const {
    return m_connection ? m_connection->Packets() : std::vector<YmsgPacket>();
}

size_t YmsgClient::PacketCount() const { return m_connection ? m_connection->PacketCount() : 0; }

size_t YmsgClient::ByteCount() const { return m_connection ? m_connection->ByteCount() : 0; }

uint64_t YmsgClient::GarbageBytes() const { return m_connection ? m_connection->GarbageBytes() : 0; }

void YmsgClient::ShutdownSend() {
    if (m_connection)
        m_connection->ShutdownSend();
}

void YmsgClient::Close() {
    if (m_connection) {
        m_connection->Close();
        m_connection.reset();
    }
}

} // namespace ymsgpeer
