#include "TestServer.h"

#include "KxTestSockets.h"

#include <chrono>
#include <cstring>

TestServer::~TestServer() {
    m_stop.Signal();
    if (m_thread.joinable())
        m_thread.join();
    for (Connection& c : m_connections)
        if (c.s != INVALID_SOCKET)
            closesocket(c.s);
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
}

bool TestServer::Start() {
    KxTest::Listener listener;
    if (!listener.Ok())
        return false;
    m_nPort = listener.Port();
    m_listener = listener.Release();
    m_thread = std::thread(&TestServer::Loop, this);
    return true;
}

void TestServer::Loop() {
    char buffer[4096];
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_stop.Handle(), &readable);
        FD_SET(m_listener, &readable);
        std::vector<size_t> open;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (size_t i = 0; i < m_connections.size(); ++i)
                if (!m_connections[i].closed) {
                    FD_SET(m_connections[i].s, &readable);
                    open.push_back(i);
                }
        }
        if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR)
            return;
        if (FD_ISSET(m_stop.Handle(), &readable))
            return;
        if (FD_ISSET(m_listener, &readable)) {
            SOCKET s = accept(m_listener, nullptr, nullptr);
            if (s != INVALID_SOCKET) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_connections.push_back(Connection{s, std::string(), false});
                m_changed.notify_all();
            }
        }
        for (size_t i : open) {
            SOCKET s;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                s = m_connections[i].s;
            }
            if (!FD_ISSET(s, &readable))
                continue;
            int n = recv(s, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> guard(m_lock);
            if (n <= 0)
                m_connections[i].closed = true;
            else
                m_connections[i].received.append(buffer, static_cast<size_t>(n));
            m_changed.notify_all();
        }
    }
}

bool TestServer::WaitFor(size_t index, const std::string& needle, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return index < m_connections.size() && m_connections[index].received.find(needle) != std::string::npos;
    });
}

bool TestServer::WaitClosed(size_t index, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return index < m_connections.size() && m_connections[index].closed; });
}

std::string TestServer::Received(size_t index) {
    std::lock_guard<std::mutex> guard(m_lock);
    return index < m_connections.size() ? m_connections[index].received : std::string();
}

size_t TestServer::ConnectionCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections.size();
}
