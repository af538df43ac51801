// The benchmark runner, plus what every binary that links the common library defines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "DebugLog.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace KxBench {

namespace {

ScanContext KXPH_CDECL CreateContext(uint32_t) { return static_cast<ScanContext>(1); }
void KXPH_CDECL ReleaseContext(ScanContext) {}
int32_t KXPH_CDECL ScanPass(ScanContext, const ScanRequest*) { return 0; }
void KXPH_CDECL RegisterSocket(SOCKET, uint32_t) {}
void KXPH_CDECL ReportError(uint32_t, int32_t) {}

void Require(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "benchmark set-up failed: %s (error %d)\n", what, WSAGetLastError());
        abort();
    }
}

std::string BigEndian16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

} // namespace

std::string YmsgPacket(uint16_t service, const std::vector<std::pair<int, std::string>>& pairs)
{
    const std::string separator("\xC0\x80", 2);
    std::string content;
    for (const auto& pair : pairs)
        content += std::to_string(pair.first) + separator + pair.second + separator;
    std::string packet = "YMSG" + BigEndian16(16) + BigEndian16(0) + BigEndian16(static_cast<uint16_t>(content.size())) +
                         BigEndian16(service) + std::string(8, '\0');
    return packet + content;
}

std::string TypicalMessage(const std::string& text)
{
    return YmsgPacket(6, {{1, "alice_smith"}, {5, "bob_jones"}, {14, text}, {97, "1"}, {63, ";0"}, {64, "0"}, {206, "2"}});
}

void MakePair(SOCKET& a, SOCKET& b)
{
    static SOCKET listener = INVALID_SOCKET;
    static sockaddr_in address = {};
    if (listener == INVALID_SOCKET) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        Require(listener != INVALID_SOCKET && ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(listener, 16) == 0 &&
                    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "listener");
    }
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    Require(a != INVALID_SOCKET && ::connect(a, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
            "connect");
    b = ::accept(listener, nullptr, nullptr);
    Require(b != INVALID_SOCKET, "accept");
}

void SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        const int n = ::send(s, data, static_cast<int>(size), 0);
        Require(n > 0, "send");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool ReceiveExactly(SOCKET s, char* data, size_t size)
{
    while (size > 0) {
        const int n = ::recv(s, data, static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

unsigned long Readable(SOCKET s)
{
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<unsigned long>(n) : 0;
}

void WaitReadable(SOCKET s, unsigned long count)
{
    for (int waited = 0; Readable(s) < count; ++waited) {
        Require(waited < 5000, "bytes did not arrive");
        Sleep(1);
    }
}

CProtocolHandler& PassingHandler()
{
    static HostCallbackTable table = {};
    static CProtocolHandler handler;
    static bool ready = false;
    if (!ready) {
        table.createScanContext = CreateContext;
        table.releaseScanContext = ReleaseContext;
        table.scan = ScanPass;
        table.registerSocket = RegisterSocket;
        table.reportError = ReportError;
        HandlerInfo info = {};
        info.nHandlerId = 7;
        Require(handler.Init(&table, &info) == 0, "handler Init");
        ready = true;
    }
    return handler;
}

} // namespace KxBench

BENCHMARK_MAIN();
