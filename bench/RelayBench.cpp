// Relay throughput: bytes written by a client pass through a session's relay loop (on its own
// thread, as the host runs it) to the server. Arg 0: the plain CBufferedSession over arbitrary
// bytes; arg 1: a CYmsgSession over a stream of typical chat messages (each receive inspected).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BufferedSession.h"
#include "YmsgSession.h"

namespace {

const size_t kChunk = 64 * 1024;

std::string Chunk(bool ymsg) {
    std::string chunk;
    if (ymsg) {
        const std::string message = KxBench::TypicalMessage("hey, are we still on for lunch tomorrow at 12:30?");
        while (chunk.size() + message.size() <= kChunk)
            chunk += message;
    } else {
        for (size_t i = 0; i < kChunk; ++i)
            chunk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    }
    return chunk;
}

void BM_Relay(benchmark::State& state) {
    const bool ymsg = state.range(0) != 0;
    const std::string chunk = Chunk(ymsg);
    SOCKET client, sessionClient, server, sessionServer;
    KxBench::MakePair(client, sessionClient);
    KxBench::MakePair(server, sessionServer);
    std::unique_ptr<CBufferedSession> session(ymsg ? new CYmsgSession() : new CBufferedSession());
    ConnectionInfo conn = {};
    conn.inspectionMode = kInspectClientOutbound;
    if (!session->Init(&KxBench::PassingHandler(), &conn)) {
        state.SkipWithError("session Init failed");
        return;
    }
    std::thread relay([&] { (void)session->Create(sessionClient, sessionServer); });
    std::vector<char> received(chunk.size());
    for (auto _ : state) {
        KxBench::SendAll(client, chunk.data(), chunk.size());
        if (!KxBench::ReceiveExactly(server, received.data(), received.size())) {
            state.SkipWithError("the relay closed");
            break;
        }
    }
    if (received != std::vector<char>(chunk.begin(), chunk.end()))
        state.SkipWithError("the relay changed the bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
    session->CloseSession();
    relay.join();
    closesocket(client);
    closesocket(server);
}
BENCHMARK(BM_Relay)->ArgName("ymsg")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
