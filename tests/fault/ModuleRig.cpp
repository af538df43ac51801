#include "ModuleRig.h"

#include <cstring>

#include "KxTestSockets.h"
#include "YmsgBuilders.h"
#include "KxTestFiles.h"

namespace {

template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
    FARPROC proc = GetProcAddress(module, name);
    Fn fn = nullptr;
    std::memcpy(&fn, &proc, sizeof fn);
    return fn;
}

bool Listen(SOCKET& s, sockaddr_in& address, int receiveBuffer) {
    s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return false;
    // A small receive window (inherited by the accepted sockets) fills after a few kilobytes.
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    return ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(s, 256) == 0 &&
           getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

// accept with a time-out; INVALID_SOCKET when nothing came.
SOCKET AcceptWithin(SOCKET listener, int timeoutMs) {
    return KxTest::Readable(listener, timeoutMs) ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
}

} // namespace

ModuleRig::~ModuleRig() {
    if (m_hModule == nullptr)
        return;
    if (!exited && exit)
        exit();
    FreeLibrary(m_hModule);
}

bool ModuleRig::Load(std::string& error) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const std::string path = KxTest::ExecutableFolder() + "KxphYmsg" KX_DLL_SUFFIX;
    m_hModule = LoadLibraryA(path.c_str());
    if (m_hModule == nullptr) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    m_init = Entry<KxphInitFn>(m_hModule, "KxphInit");
    main = Entry<KxphMainFn>(m_hModule, "KxphMain");
    exit = Entry<KxphExitFn>(m_hModule, "KxphExit");
    disconnectAll = Entry<KxphDisconnectAllSessionsFn>(m_hModule, "KxphDisconnectAllSessions");
    if (!m_init || !main || !exit || !disconnectAll) {
        error = "an export is missing";
        return false;
    }
    HandlerInfo info = {};
    info.nHandlerId = 5;
    std::strcpy(info.szName, "ymsg");
    const int r = m_init(m_host.Table(), &info);
    if (r != 0) {
        error = "KxphInit returned " + std::to_string(r);
        return false;
    }
    return true;
}

SessionFarm::SessionFarm(ModuleRig& rig) : m_rig(rig) { m_conn.hostTag = 1; }

SessionFarm::~SessionFarm() {
    for (Session* s : m_sessions) {
        KxTest::CloseSocket(s->client);
        KxTest::CloseSocket(s->server);
    }
    for (Session* s : m_sessions) {
        if (s->thread.joinable())
            s->thread.join();
        delete s;
    }
    KxTest::CloseSocket(m_front);
    KxTest::CloseSocket(m_back);
}

bool SessionFarm::Start(std::string& error) {
    if (!Listen(m_front, m_frontAddress, 65536) || !Listen(m_back, m_backAddress, 4096)) {
        error = "cannot listen on loopback (error " + std::to_string(WSAGetLastError()) + ")";
        return false;
    }
    return true;
}

bool SessionFarm::Open(size_t count, std::string& error) {
    for (size_t n = 0; n < count; ++n) {
        Session* s = new Session();
        m_sessions.push_back(s);
        s->client = ::socket(AF_INET, SOCK_STREAM, 0);
        // Small buffers on the test's side keep what a blocked session queues to the module's own.
        int sendBuffer = 65536;
        setsockopt(s->client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
        if (s->client == INVALID_SOCKET ||
            ::connect(s->client, reinterpret_cast<const sockaddr*>(&m_frontAddress), sizeof m_frontAddress) != 0) {
            error = "client connect failed (error " + std::to_string(WSAGetLastError()) + ")";
            return false;
        }
        SOCKET handed = AcceptWithin(m_front, 5000);
        if (handed == INVALID_SOCKET) {
            error = "no client arrived";
            return false;
        }
        s->thread = std::thread([this, s, handed] {
            const int r =
                m_rig.main(handed, reinterpret_cast<const sockaddr*>(&m_backAddress), sizeof m_backAddress, &m_conn);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                s->result = r;
                ++m_returned;
            }
            m_changed.notify_all();
        });
        s->server = AcceptWithin(m_back, 10000);
        if (s->server == INVALID_SOCKET) {
            error = "the module did not connect to the server";
            return false;
        }
    }
    return true;
}

size_t SessionFarm::Block(size_t i) {
    Session* s = m_sessions.at(i);
    u_long nonBlocking = 1;
    ioctlsocket(s->client, FIONBIO, &nonBlocking);
    const std::string packet = ymsgpeer::MakeMessage("alice", "bob", std::string(1000, 'b')).Encode();
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += packet;
    size_t sent = 0, offset = 0;
    // Stops when 300 ms pass without progress (every buffer on the way is full), or at 64 MB.
    auto lastProgress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastProgress < std::chrono::milliseconds(300) && sent < (64u << 20)) {
        const int n = ::send(s->client, chunk.data() + offset, static_cast<int>(chunk.size() - offset), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            offset = (offset + static_cast<size_t>(n)) % chunk.size();
            lastProgress = std::chrono::steady_clock::now();
        } else {
            Sleep(1);
        }
    }
    u_long blocking = 0;
    ioctlsocket(s->client, FIONBIO, &blocking);
    return sent;
}

bool SessionFarm::WaitAllReturned(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [this] { return m_returned.load() == m_sessions.size(); });
}

bool SessionFarm::AllPeersClosed(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (Session* s : m_sessions) {
        for (SOCKET sock : {s->client, s->server}) {
            // Drains what is still queued; the peer closed when recv gives 0 or an error.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !KxTest::WaitPeerClosed(sock, static_cast<int>(left.count())))
                return false;
        }
    }
    return true;
}

void SessionFarm::CloseServerSide() {
    for (Session* s : m_sessions)
        KxTest::CloseSocket(s->server);
}

std::vector<int> SessionFarm::Results() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<int> results;
    for (Session* s : m_sessions)
        results.push_back(s->result);
    return results;
}
