// libFuzzer entry for the YMSG session and its workers: the input is written by a messenger client
// over loopback to a fresh CYmsgSession (inspection mode 0), in two writes, and the session is
// driven the way its relay loop does it. The host's scanner blocks every message whose cleaned
// text contains "block", so the drop path runs too. Without a block the server must receive exactly
// the bytes the client wrote.
//
// Input: byte 0 chooses the split point (0: everything in the second write, 255: everything in the
// first); the rest is the client's stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugLog.h"
#include "HostRecords.h"
#include "KxPlatform.h"
#include "ProtocolHandler.h"
#include "YmsgSession.h"

#if defined(__unix__)
#include <csignal>
#endif

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

// Larger inputs only repeat what 4096-byte receives already show, and must fit the loopback
// buffers, as nothing reads the server end while the session forwards.
const size_t kMaxStream = 32 * 1024;
const int kArrivalTimeoutMs = 5000;

bool g_blocked = false;
int g_contexts = 0;

ScanContext KXPH_CDECL CreateContext(uint32_t)
{
    return static_cast<ScanContext>(++g_contexts);
}
void KXPH_CDECL ReleaseContext(ScanContext) {}
int32_t KXPH_CDECL ScanText(ScanContext, const ScanRequest* request)
{
    const ScanItem* item = request->pItem;
    if (item->pszText == nullptr)
        return 0;
    const std::string text(item->pszText, item->nTextLength);
    if (text.find("block") == std::string::npos)
        return 0;
    g_blocked = true;
    return kScanVerdictBlock;
}
void KXPH_CDECL RegisterSocket(SOCKET, uint32_t) {}
void KXPH_CDECL ReportError(uint32_t, int32_t) {}

void Check(bool condition)
{
    if (!condition)
        abort();
}

// Made once per process; a failure to set up is not a finding, so it aborts with a message.
struct Fixture {
    HostCallbackTable table = {};
    CProtocolHandler handler;
    SOCKET listener = INVALID_SOCKET;
    sockaddr_in address = {};

    Fixture()
    {
        RestartAfterAlarm();
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        table.createScanContext = CreateContext;
        table.releaseScanContext = ReleaseContext;
        table.scan = ScanText;
        table.registerSocket = RegisterSocket;
        table.reportError = ReportError;
        HandlerInfo info = {};
        info.nHandlerId = 7;
        Require(handler.Init(&table, &info) == 0, "handler Init");

        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        Require(listener != INVALID_SOCKET &&
                    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(listener, 16) == 0 &&
                    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "loopback listener");
    }

    // libFuzzer checks its time-out from a SIGALRM handler installed without SA_RESTART, so every
    // second a socket call here or in the session could fail with EINTR (a Windows socket never
    // does). Keeping its handler but restarting the calls leaves the time-out working.
    static void RestartAfterAlarm()
    {
#if defined(__unix__)
        struct sigaction action;
        if (sigaction(SIGALRM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
            action.sa_flags |= SA_RESTART;
            sigaction(SIGALRM, &action, nullptr);
        }
#endif
    }

    static void Require(bool ok, const char* what)
    {
        if (!ok) {
            fprintf(stderr, "fuzz set-up failed: %s (error %d)\n", what, WSAGetLastError());
            abort();
        }
    }

    // A connected pair: a is the connecting end, b the accepted one.
    void MakePair(SOCKET& a, SOCKET& b)
    {
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        Require(a != INVALID_SOCKET &&
                    ::connect(a, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
                "connect");
        b = ::accept(listener, nullptr, nullptr);
        Require(b != INVALID_SOCKET, "accept");
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

unsigned long Readable(SOCKET s)
{
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<unsigned long>(n) : 0;
}

void SendAll(SOCKET s, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const int n = ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        Fixture::Require(n > 0, "client send");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Waits (bounded) until `count` bytes are readable on s, so that a drive sees the whole write.
void WaitReadable(SOCKET s, unsigned long count)
{
    for (int waited = 0; Readable(s) < count; ++waited) {
        Fixture::Require(waited < kArrivalTimeoutMs, "bytes did not arrive");
        Sleep(1);
    }
}

// Runs OnReceive(0) while the kernel holds bytes for socket 0, as the relay does when select
// reports it readable: never otherwise, since the worker's receive would then wait. Bytes the
// worker leaves in the buffer are a packet still waiting for its rest.
void Drive(CYmsgSession& session, SOCKET sessionClient)
{
    while (!session.IsSessionClosed() && Readable(sessionClient) > 0)
        session.OnReceive(0);
}

// Everything readable on s now (the session sends synchronously, so it has all arrived).
std::string Drain(SOCKET s)
{
    std::string out;
    char buffer[4096];
    for (unsigned long n; (n = Readable(s)) > 0;) {
        const int got = ::recv(s, buffer, static_cast<int>(n < sizeof(buffer) ? n : sizeof(buffer)), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// An abortive close leaves no TIME_WAIT entry behind, so that millions of inputs do not run the
// loopback out of ports.
void CloseAbortive(SOCKET s)
{
    linger option = {};
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof(option));
    closesocket(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Fixture& fixture = GetFixture();
    const uint8_t* stream = data + 1;
    const size_t length = size - 1 < kMaxStream ? size - 1 : kMaxStream;
    const size_t first = length * data[0] / 255;

    SOCKET client, sessionClient, server, sessionServer;
    fixture.MakePair(client, sessionClient);
    fixture.MakePair(server, sessionServer);

    CYmsgSession* session = new CYmsgSession();
    ConnectionInfo conn = {};
    conn.inspectionMode = kInspectClientOutbound;
    Fixture::Require(session->Init(&fixture.handler, &conn), "session Init");
    Fixture::Require(session->GetSocket(0).Attach(sessionClient, CBufferedSession::kReceiveCapacity) == 0 &&
                         session->GetSocket(1).Attach(sessionServer, CBufferedSession::kReceiveCapacity) == 0,
                     "attach");

    g_blocked = false;
    const size_t parts[2][2] = {{0, first}, {first, length - first}};
    for (const auto& part : parts) {
        if (part[1] == 0)
            continue;
        SendAll(client, stream + part[0], part[1]);
        WaitReadable(sessionClient, static_cast<unsigned long>(part[1]));
        Drive(*session, sessionClient);
    }

    // Forwarding to an open server end cannot fail, so the session must still be open. What the
    // worker still holds is the start of a packet waiting for its rest: less than the buffer, at
    // the end of the stream. Everything before it went on unchanged unless something was blocked.
    Check(!session->IsSessionClosed());
    const size_t waiting = session->GetSocket(0).GetDataSize();
    Check(waiting < CBufferedSession::kReceiveCapacity && waiting <= length);
    if (!g_blocked)
        WaitReadable(server, static_cast<unsigned long>(length - waiting));
    const std::string received = Drain(server);
    if (g_blocked)
        Check(received.size() < length - waiting);
    else
        Check(received.size() == length - waiting && memcmp(received.data(), stream, received.size()) == 0);

    CloseAbortive(client);
    CloseAbortive(server);
    session->CloseSession();
    delete session;
    return 0;
}
