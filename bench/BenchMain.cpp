// The benchmark runner, plus what every binary that links the common library defines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "DebugLog.h"
#include "KxTestSockets.h"
#include "YmsgPacketBuilder.h"

KxCommon::DebugLog KxCommon::g_debugLog;

namespace KxBench {

namespace {

ScanContext KXPH_CDECL CreateContext(uint32_t) { return static_cast<ScanContext>(1); }
void KXPH_CDECL ReleaseContext(ScanContext) {}
int32_t KXPH_CDECL ScanPass(ScanContext, const ScanRequest*) { return 0; }
void KXPH_CDECL RegisterSocket(SOCKET, uint32_t) {}
void KXPH_CDECL ReportError(uint32_t, int32_t) {}

void Require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "benchmark set-up failed: %s (error %d)\n", what, WSAGetLastError());
        abort();
    }
}

} // namespace

std::string YmsgPacket(uint16_t service, const std::vector<std::pair<int, std::string>>& pairs) {
    KxTest::YmsgPacketBuilder packet;
    packet.Service(service);
    for (const auto& pair : pairs)
        packet.Pair(pair.first, pair.second);
    return packet.Text();
}

std::string TypicalMessage(const std::string& text) {
    return YmsgPacket(6,
                      {{1, "alice_smith"}, {5, "bob_jones"}, {14, text}, {97, "1"}, {63, ";0"}, {64, "0"}, {206, "2"}});
}

void MakePair(SOCKET& a, SOCKET& b) { Require(KxTest::MakePair(a, b), "loopback pair"); }

void SendAll(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        const int n = ::send(s, data, static_cast<int>(size), 0);
        Require(n > 0, "send");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool ReceiveExactly(SOCKET s, char* data, size_t size) {
    while (size > 0) {
        const int n = ::recv(s, data, static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

unsigned long Readable(SOCKET s) {
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<unsigned long>(n) : 0;
}

void WaitReadable(SOCKET s, unsigned long count) {
    for (int waited = 0; Readable(s) < count; ++waited) {
        Require(waited < 5000, "bytes did not arrive");
        Sleep(1);
    }
}

CProtocolHandler& PassingHandler() {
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
