// A stand-in protocol handler module for the host's tests. It relays both directions and speaks
// a line protocol of its own on the client side: each line "ID TEXT" is scanned with recipient ID
// and forwarded to the server unless blocked. On connecting it first tells the server what it was
// given: "hello tag=T mode=M reload=R\n". Some modes provoke faults:
//   96: never release the scan context   97: reportError(id, -7)
//   98: release an unknown scan context   99: no session (returns -1)
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"

namespace {

HostCallbackTable* g_pTable = nullptr;
uint32_t g_nHandlerId = 0;
std::mutex g_lock;
std::condition_variable g_sessionEnded;
std::vector<KxWakeup*> g_sessions;

bool SendAll(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        int n = send(s, data, static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Scans every complete line of pending and forwards the ones that pass.
bool ForwardLines(ScanContext context, std::string& pending, SOCKET server) {
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        size_t space = line.find(' ');
        std::string id = line.substr(0, std::min<size_t>(space, 31));
        std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
        char idBuffer[32] = {0};
        memcpy(idBuffer, id.data(), id.size());
        ScanItem item{text.c_str(), static_cast<uint32_t>(text.size()), idBuffer, static_cast<uint32_t>(id.size())};
        ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
        if (g_pTable->scan(context, &request) == kScanVerdictBlock)
            continue;
        line += '\n';
        if (!SendAll(server, line.data(), line.size()))
            return false;
    }
    return true;
}

void Relay(SOCKET client, SOCKET server, ScanContext context, KxWakeup& stop) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        FD_SET(server, &readable);
        FD_SET(stop.Handle(), &readable);
        if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR)
            return;
        if (FD_ISSET(stop.Handle(), &readable))
            return;
        if (FD_ISSET(client, &readable)) {
            int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(n));
            if (!ForwardLines(context, pending, server))
                return;
        }
        if (FD_ISSET(server, &readable)) {
            int n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(client, buffer, static_cast<size_t>(n)))
                return;
        }
    }
}

int CloseAll() {
    std::unique_lock<std::mutex> guard(g_lock);
    for (KxWakeup* session : g_sessions)
        session->Signal();
    g_sessionEnded.wait(guard, [] { return g_sessions.empty(); });
    return 0;
}

} // namespace

extern "C" {

int KXPH_CDECL KxphInit(HostCallbackTable* table, const HandlerInfo* info) {
    g_pTable = table;
    g_nHandlerId = info->nHandlerId;
    uint32_t size = 0;
    if (table->queryConfig(g_nHandlerId + kQueryConfigIdOffset, 0, nullptr, &size) != kQueryConfigBufferTooSmall)
        return 0;
    void* buffer = malloc(size);
    if (buffer == nullptr)
        return -7;
    if (table->queryConfig(g_nHandlerId + kQueryConfigIdOffset, 0, buffer, &size) == 0) {
        ConfigBlob blob;
        memcpy(&blob, buffer, sizeof blob);
        for (int32_t i = 0; i < blob.nEntries; ++i)
            table->closeConnectionByName(blob.pEntries + i);
    }
    free(buffer);
    return 0;
}

int KXPH_CDECL KxphMain(SOCKET client, const sockaddr* serverAddress, int serverAddressLength,
                        const ConnectionInfo* conn) {
    if (conn->inspectionMode == 99)
        return -1;
    ScanContext context = g_pTable->createScanContext(g_nHandlerId);
    if (conn->inspectionMode == 98)
        g_pTable->releaseScanContext(context + 1000);
    if (conn->inspectionMode == 97)
        g_pTable->reportError(g_nHandlerId, -7);

    KxWakeup stop;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sessions.push_back(&stop);
    }
    SOCKET server = socket(serverAddress->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (server != INVALID_SOCKET) {
        g_pTable->registerSocket(server, conn->hostTag);
        if (connect(server, serverAddress, serverAddressLength) == 0) {
            std::string hello = "hello tag=" + std::to_string(conn->hostTag) +
                                " mode=" + std::to_string(conn->inspectionMode) +
                                " reload=" + std::to_string(conn->reloadConfig) + "\n";
            if (SendAll(server, hello.data(), hello.size()))
                Relay(client, server, context, stop);
        }
        closesocket(server);
    }
    closesocket(client);
    if (conn->inspectionMode != 96)
        g_pTable->releaseScanContext(context);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sessions.erase(std::find(g_sessions.begin(), g_sessions.end(), &stop));
        g_sessionEnded.notify_all();
    }
    return 0;
}

int KXPH_CDECL KxphDisconnectAllSessions(void) { return CloseAll(); }

int KXPH_CDECL KxphExit(void) { return CloseAll(); }

} // extern "C"
