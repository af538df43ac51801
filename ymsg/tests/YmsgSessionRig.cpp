#include "YmsgSessionRig.h"

#include <chrono>
#include <cstring>

namespace YmsgRig {

FakeScanHost* FakeScanHost::current = nullptr;

namespace {

ScanContext KXPH_CDECL CreateContext(uint32_t)
{
    return static_cast<ScanContext>(++FakeScanHost::current->m_contexts);
}
void KXPH_CDECL ReleaseContext(ScanContext) { ++FakeScanHost::current->m_released; }
int32_t KXPH_CDECL ScanCallback(ScanContext, const ScanRequest* request)
{
    return FakeScanHost::current->Scan(request);
}
void KXPH_CDECL RegisterSocket(SOCKET, uint32_t) {}
void KXPH_CDECL ReportError(uint32_t, int32_t) {}

struct SocketsStartup {
    SocketsStartup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} g_startup;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WaitIn(SOCKET s, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

} // namespace

FakeScanHost::FakeScanHost() : m_table()
{
    current = this;
    m_table.createScanContext = CreateContext;
    m_table.releaseScanContext = ReleaseContext;
    m_table.scan = ScanCallback;
    m_table.registerSocket = RegisterSocket;
    m_table.reportError = ReportError;
}

FakeScanHost::~FakeScanHost() { current = nullptr; }

void FakeScanHost::BlockText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockText = text;
    m_blockByText = true;
}

std::vector<RecordedScan> FakeScanHost::Scans()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_scans;
}

int32_t FakeScanHost::Scan(const ScanRequest* request)
{
    RecordedScan scan = {};
    scan.kind = request->nKind;
    scan.count = request->nCount;
    scan.itemSize = request->nItemSize;
    const ScanItem* item = request->pItem;
    scan.textIsNull = item->pszText == nullptr;
    if (item->pszText)
        scan.text.assign(item->pszText, item->nTextLength);
    scan.textLength = item->nTextLength;
    if (item->pszId)
        scan.id = item->pszId;
    scan.idLength = item->nIdLength;
    std::lock_guard<std::mutex> lock(m_lock);
    m_scans.push_back(scan);
    if (m_blockByText)
        return scan.text == m_blockText ? kScanVerdictBlock : 0;
    return m_verdict;
}

bool MakePair(SOCKET& a, SOCKET& b)
{
    a = b = INVALID_SOCKET;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener, 4) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        ok = a != INVALID_SOCKET && ::connect(a, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    if (ok) {
        b = ::accept(listener, nullptr, nullptr);
        ok = b != INVALID_SOCKET;
    }
    closesocket(listener);
    return ok;
}

bool SendAll(SOCKET s, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        int n = ::send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n == SOCKET_ERROR)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string ReceiveBytes(SOCKET s, size_t n, int timeoutMs)
{
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
        if (!WaitIn(s, timeoutMs))
            break;
        size_t want = n - out.size() < sizeof(buffer) ? n - out.size() : sizeof(buffer);
        int got = ::recv(s, buffer, static_cast<int>(want), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

std::string ReceiveAny(SOCKET s, int timeoutMs)
{
    std::string out;
    char buffer[4096];
    while (WaitIn(s, timeoutMs)) {
        int got = ::recv(s, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
}

bool WaitReadable(SOCKET s, size_t n, int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        u_long readable = 0;
        if (ioctlsocket(s, FIONREAD, &readable) != 0)
            return false;
        if (readable >= n)
            return true;
        if (NowMs() > deadline)
            return false;
        Sleep(2);
    }
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

SessionRig::SessionRig(uint32_t inspectionMode, bool attach)
{
    HandlerInfo info = {};
    info.nHandlerId = 7;
    if (handler.Init(host.Table(), &info) != 0)
        return;
    ConnectionInfo conn = {};
    conn.inspectionMode = inspectionMode;
    session = new CYmsgSession();
    if (!session->Init(&handler, &conn))
        return;
    if (!MakePair(client, sessionClient) || !MakePair(server, sessionServer))
        return;
    if (attach) {
        if (session->GetSocket(0).Attach(sessionClient, CBufferedSession::kReceiveCapacity) != 0 ||
            session->GetSocket(1).Attach(sessionServer, CBufferedSession::kReceiveCapacity) != 0)
            return;
    }
    m_ok = true;
}

SessionRig::~SessionRig()
{
    StopRelay();
    if (session)
        session->CloseSession();
    delete session;
    CloseSocket(client);
    CloseSocket(server);
}

int SessionRig::Deliver(int direction, const std::string& bytes)
{
    SOCKET writer = direction == 0 ? client : server;
    SOCKET reader = direction == 0 ? sessionClient : sessionServer;
    if (!SendAll(writer, bytes) || !WaitReadable(reader, bytes.size()))
        return -9999;
    return session->OnReceive(direction);
}

void SessionRig::StartRelay()
{
    SOCKET c = sessionClient;
    SOCKET s = sessionServer;
    m_relay = std::thread([this, c, s] { relayResult = session->Create(c, s); });
}

void SessionRig::StopRelay()
{
    if (m_relay.joinable()) {
        session->CloseSession();
        m_relay.join();
    }
}

} // namespace YmsgRig
