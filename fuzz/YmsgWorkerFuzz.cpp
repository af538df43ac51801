// libFuzzer entry for the YMSG session and its workers: the input is written by a messenger client
// over loopback to a fresh CYmsgSession (inspection mode 0), in two writes, and the session is
// driven the way its relay loop does it. The host's scanner blocks every message whose cleaned
// text contains "block", so the drop path runs too. The oracle is exact: the server must receive
// the client's bytes less the blocked units and less what still waits for the rest of its unit,
// as a reference cut of the whole stream (written here, apart from the module's framer) says.
//
// Input: byte 0 chooses the split point (0: everything in the second write, 255: everything in the
// first); the rest is the client's stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "DebugLog.h"
#include "HostRecords.h"
#include "KxPlatform.h"
#include "ProtocolHandler.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"
#include "YmsgSession.h"
#include "YmsgTypes.h"

#if defined(__unix__)
#include <csignal>
#endif

KxCommon::DebugLog KxCommon::g_debugLog;

namespace {

// Larger inputs only repeat what 4096-byte receives already show, and must fit the loopback
// buffers, as nothing reads the server end while the session forwards.
const size_t kMaxStream = 32 * 1024;
const int kArrivalTimeoutMs = 5000;

int g_contexts = 0;

ScanContext KXPH_CDECL CreateContext(uint32_t) { return static_cast<ScanContext>(++g_contexts); }
void KXPH_CDECL ReleaseContext(ScanContext) {}
int32_t KXPH_CDECL ScanText(ScanContext, const ScanRequest* request) {
    const ScanItem* item = request->pItem;
    if (item->pszText == nullptr)
        return 0;
    const std::string text(item->pszText, item->nTextLength);
    return text.find("block") == std::string::npos ? 0 : kScanVerdictBlock;
}
void KXPH_CDECL RegisterSocket(SOCKET, uint32_t) {}
void KXPH_CDECL ReportError(uint32_t, int32_t) {}

void Check(bool condition) {
    if (!condition)
        abort();
}

// Made once per process; a failure to set up is not a finding, so it aborts with a message.
struct Fixture {
    HostCallbackTable table = {};
    CProtocolHandler handler;
    SOCKET listener = INVALID_SOCKET;
    sockaddr_in address = {};

    Fixture() {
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
        Require(listener != INVALID_SOCKET && ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(listener, 16) == 0 &&
                    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "loopback listener");
    }

    // libFuzzer checks its time-out from a SIGALRM handler installed without SA_RESTART, so every
    // second a socket call here or in the session could fail with EINTR (a Windows socket never
    // does). Keeping its handler but restarting the calls leaves the time-out working.
    static void RestartAfterAlarm() {
#if defined(__unix__)
        struct sigaction action;
        if (sigaction(SIGALRM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
            action.sa_flags |= SA_RESTART;
            sigaction(SIGALRM, &action, nullptr);
        }
#endif
    }

    static void Require(bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "fuzz set-up failed: %s (error %d)\n", what, WSAGetLastError());
            abort();
        }
    }

    // A connected pair: a is the connecting end, b the accepted one.
    void MakePair(SOCKET& a, SOCKET& b) {
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        Require(a != INVALID_SOCKET && ::connect(a, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
                "connect");
        b = ::accept(listener, nullptr, nullptr);
        Require(b != INVALID_SOCKET, "accept");
    }
};

Fixture& GetFixture() {
    static Fixture fixture;
    return fixture;
}

unsigned long Readable(SOCKET s) {
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<unsigned long>(n) : 0;
}

void SendAll(SOCKET s, const uint8_t* data, size_t size) {
    while (size > 0) {
        const int n = ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        Fixture::Require(n > 0, "client send");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Waits (bounded) until `count` bytes are readable on s, so that a drive sees the whole write.
void WaitReadable(SOCKET s, unsigned long count) {
    for (int waited = 0; Readable(s) < count; ++waited) {
        Fixture::Require(waited < kArrivalTimeoutMs, "bytes did not arrive");
        Sleep(1);
    }
}

// Runs OnReceive(0) while the kernel holds bytes for socket 0, as the relay does when select
// reports it readable: never otherwise, since the worker's receive would then wait. Bytes the
// worker leaves in the buffer are a packet still waiting for its rest.
void Drive(CYmsgSession& session, SOCKET sessionClient) {
    while (!session.IsSessionClosed() && Readable(sessionClient) > 0)
        session.OnReceive(0);
}

// Everything readable on s now (the session sends synchronously, so it has all arrived).
std::string Drain(SOCKET s) {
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
void CloseAbortive(SOCKET s) {
    linger option = {};
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof(option));
    closesocket(s);
}

// The reference cut: what the server must receive of stream[0..n), given where the module's
// receives end (a peer-to-peer packet that ends exactly there goes on alone).
class Reference {
public:
    Reference(const uint8_t* stream, size_t n, const std::vector<bool>& receiveEnds)
        : m_stream(stream), m_n(n), m_ends(receiveEnds) {}

    std::string Expected() {
        std::string out;
        size_t pos = 0;
        bool pendingInner = false;
        while (pos < m_n) {
            const size_t rest = m_n - pos;
            if (!StartsLikeSignature(pos)) {
                size_t end = FindSignature(pos + 1);
                if (end == m_n)
                    end -= HeldTail(pos);
                out.append(Text(pos, end));
                pendingInner = false;
                if (end < m_n && !StartsLikeSignature(end))
                    break; // a held tail: nothing after it
                pos = end;
                continue;
            }
            if (rest < kYmsgHeaderSize)
                break; // a header still waiting for its rest
            const uint16_t length = U16(pos + kYmsgOffsetLength);
            const uint16_t service = U16(pos + kYmsgOffsetService);
            const size_t size = kYmsgHeaderSize + length;
            const YmsgInspectedService* inspected = FindInspectedService(service);
            const bool late = pendingInner;
            pendingInner = false;
            if (!inspected && !late) {
                out.append(Text(pos, pos + size < m_n ? pos + size : m_n));
                pos += size;
                continue;
            }
            if (pos + size > m_n)
                break; // a unit to inspect, still waiting
            size_t end = pos + size;
            size_t inner = 0; // where the packet inside it starts, if any
            if (inspected && inspected->source == YmsgContentSource::Inner && length != 0) {
                if (m_ends[end]) {
                    pendingInner = true;
                } else if (StartsLikeSignature(end)) {
                    if (m_n - end < kYmsgHeaderSize)
                        break;
                    const size_t total = end + kYmsgHeaderSize + U16(end + kYmsgOffsetLength);
                    if (total > m_n)
                        break;
                    inner = end;
                    end = total;
                    const YmsgInspectedService* nested = FindInspectedService(U16(inner + kYmsgOffsetService));
                    pendingInner =
                        nested && nested->source == YmsgContentSource::Inner && U16(inner + kYmsgOffsetLength) != 0;
                }
            }
            bool blocked = false;
            if (late && (!inspected || inspected->source == YmsgContentSource::Inner))
                blocked = Blocks(pos, true);
            if (inspected && inspected->source == YmsgContentSource::Own)
                blocked = blocked || Blocks(pos, false);
            if (inspected && inspected->source == YmsgContentSource::Inner && inner != 0)
                blocked = blocked || Blocks(inner, false);
            if (!blocked)
                out.append(Text(pos, end));
            pos = end;
        }
        return out;
    }

private:
    bool StartsLikeSignature(size_t pos) const {
        const size_t k = m_n - pos < 4 ? m_n - pos : 4;
        return memcmp(m_stream + pos, kYmsgSignature, k) == 0;
    }
    size_t FindSignature(size_t from) const {
        for (size_t i = from; i + 4 <= m_n; ++i) {
            if (memcmp(m_stream + i, kYmsgSignature, 4) == 0)
                return i;
        }
        return m_n;
    }
    // Up to three bytes at the very end of a run that may begin a signature wait for what follows.
    size_t HeldTail(size_t runStart) const {
        for (size_t k = 3; k > 0; --k) {
            if (m_n - runStart > k && memcmp(m_stream + m_n - k, kYmsgSignature, k) == 0)
                return k;
        }
        return 0;
    }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>((m_stream[at] << 8) | m_stream[at + 1]); }
    std::string Text(size_t from, size_t to) const {
        return std::string(reinterpret_cast<const char*>(m_stream + from), to - from);
    }
    // The scanner's verdict on the packet at `at`: its content's texts hold "block". A late inner
    // packet is shown to the scanner only with a text that is not all blanks.
    bool Blocks(size_t at, bool late) const {
        const uint16_t length = U16(at + kYmsgOffsetLength);
        if (length == 0)
            return false;
        CYmsgServicePacket packet;
        CYmsgPacketParser parser;
        YmsgPacketInfo scratch = {};
        parser.ParseKeyValues(packet, CYmsgByteView(m_stream + at + kYmsgHeaderSize, length), scratch);
        const std::string& text = packet.GetScanText();
        if (late && text.find_first_not_of(" \t\r\n") == std::string::npos)
            return false;
        return text.find("block") != std::string::npos;
    }

    const uint8_t* m_stream;
    size_t m_n;
    const std::vector<bool>& m_ends;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

    const size_t parts[2][2] = {{0, first}, {first, length - first}};
    for (const auto& part : parts) {
        if (part[1] == 0)
            continue;
        SendAll(client, stream + part[0], part[1]);
        WaitReadable(sessionClient, static_cast<unsigned long>(part[1]));
        Drive(*session, sessionClient);
    }

    // Forwarding to an open server end cannot fail, so the session must still be open. The
    // module receives at most 4096 bytes at a time, each write once it has all arrived.
    Check(!session->IsSessionClosed());
    // Where the decoder's feeds end: each receive takes what fits the 4096-byte buffer, and the
    // worker, once chosen (four bytes are there), takes all of it.
    std::vector<bool> receiveEnds(length + 1, false);
    size_t unread = 0;
    size_t at = 0;
    bool chosen = false;
    for (const auto& part : parts) {
        for (size_t left = part[1]; left > 0;) {
            const size_t k =
                left < CBufferedSession::kReceiveCapacity - unread ? left : CBufferedSession::kReceiveCapacity - unread;
            left -= k;
            unread += k;
            at += k;
            if (chosen || unread >= sizeof(kYmsgSignature)) {
                chosen = true;
                receiveEnds[at] = true;
                unread = 0;
            }
        }
    }
    const bool inspected =
        length >= sizeof(kYmsgSignature) && memcmp(stream, kYmsgSignature, sizeof(kYmsgSignature)) == 0;
    // A stream that does not start with a signature is relayed untouched (the skip worker); one of
    // fewer than four bytes waits for the choice.
    const std::string expected = inspected ? Reference(stream, length, receiveEnds).Expected()
                                 : length < sizeof(kYmsgSignature)
                                     ? std::string()
                                     : std::string(reinterpret_cast<const char*>(stream), length);
    WaitReadable(server, static_cast<unsigned long>(expected.size()));
    const std::string received = Drain(server);
    Check(received == expected);

    CloseAbortive(client);
    CloseAbortive(server);
    session->CloseSession();
    delete session;
    return 0;
}
