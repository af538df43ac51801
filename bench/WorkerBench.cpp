// One worker pass: a typical outbound message arrives on the session's client socket, OnReceive
// takes it in, parses and scans it, and forwards it; the time includes both loopback hops.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "YmsgSession.h"

namespace {

void BM_WorkerPass(benchmark::State& state) {
    const std::string message = KxBench::TypicalMessage("hey, are we still on for lunch tomorrow at 12:30?");
    SOCKET client, sessionClient, server, sessionServer;
    KxBench::MakePair(client, sessionClient);
    KxBench::MakePair(server, sessionServer);
    CYmsgSession session;
    ConnectionInfo conn = {};
    conn.inspectionMode = kInspectClientOutbound;
    if (!session.Init(&KxBench::PassingHandler(), &conn) ||
        session.GetSocket(KxSide::Client).Attach(sessionClient, CBufferedSession::kReceiveCapacity) != 0 ||
        session.GetSocket(KxSide::Server).Attach(sessionServer, CBufferedSession::kReceiveCapacity) != 0) {
        state.SkipWithError("session set-up failed");
        return;
    }
    std::vector<char> received(message.size());
    for (auto _ : state) {
        KxBench::SendAll(client, message.data(), message.size());
        KxBench::WaitReadable(sessionClient, static_cast<unsigned long>(message.size()));
        (void)session.OnReceive(KxSide::Client);
        if (!KxBench::ReceiveExactly(server, received.data(), received.size())) {
            state.SkipWithError("the server end closed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
    session.CloseSession();
    closesocket(client);
    closesocket(server);
}
BENCHMARK(BM_WorkerPass)->UseRealTime();

} // namespace
