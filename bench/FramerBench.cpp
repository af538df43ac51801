// The inspection path of one outbound message without sockets: the framer fed in 4096-byte
// receives, the packet referred to and parsed, its text cleaned to what a reader sees. Beside it memcpy
// of the same bytes, the floor any inspection sits on; and a message made of nothing but codes,
// which must cost no more than its length.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "YmsgFrameDecoder.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"

namespace {

const size_t kReceive = 4096;

std::string MessageOfSize(size_t size, const std::string& unit) {
    const std::string empty = KxBench::TypicalMessage("");
    std::string text;
    while (empty.size() + text.size() + unit.size() <= size)
        text += unit;
    return KxBench::TypicalMessage(text);
}

const std::string& Stream(int kind, int64_t size) {
    static std::string cache[3][2];
    const int slot = size > 4096 ? 1 : 0;
    std::string& s = cache[kind][slot];
    if (s.empty()) {
        const char* units[] = {"lunch at noon? ", "<b>a</b>\x1b[#ff0000m ", "\x1b[1m\x1b[x1m\x1b[31m"};
        s = MessageOfSize(static_cast<size_t>(size), units[kind]);
    }
    return s;
}

// Framer, record, parser and clean-up, as the worker runs them for one outbound message.
void Inspect(benchmark::State& state, int kind) {
    const std::string& bytes = Stream(kind, state.range(0));
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    size_t scanned = 0;
    for (auto _ : state) {
        CYmsgFrameDecoder decoder;
        decoder.SetCollect(true);
        YmsgPiece piece;
        for (size_t at = 0; at < bytes.size(); at += kReceive) {
            const size_t n = bytes.size() - at < kReceive ? bytes.size() - at : kReceive;
            decoder.Feed(CYmsgByteView(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n));
            while (decoder.Next(&piece) != YmsgDecodeStatus::NeedMore) {
                packet.Reset();
                (void)packet.ReferToEntirePacketData(piece.bytes.Data(), static_cast<uint32_t>(piece.bytes.Size()));
                (void)parser.ParsePacketHeader(packet);
                const CYmsgByteView content =
                    packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
                packet.ClearContent();
                (void)packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
                (void)parser.ParseContent(packet);
                scanned = packet.GetScanText().size();
                benchmark::DoNotOptimize(packet.GetScanText().data());
            }
        }
    }
    state.counters["scan_text_bytes"] = static_cast<double>(scanned);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_InspectPlainMessage(benchmark::State& state) { Inspect(state, 0); }
void BM_InspectMarkedUpMessage(benchmark::State& state) { Inspect(state, 1); }
void BM_InspectMessageOfCodes(benchmark::State& state) { Inspect(state, 2); }
BENCHMARK(BM_InspectPlainMessage)->Arg(1024)->Arg(60 * 1024);
BENCHMARK(BM_InspectMarkedUpMessage)->Arg(1024)->Arg(60 * 1024);
BENCHMARK(BM_InspectMessageOfCodes)->Arg(60 * 1024);

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const std::string& bytes = Stream(0, state.range(0));
    std::vector<char> out(bytes.size());
    for (auto _ : state) {
        memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Arg(1024)->Arg(60 * 1024);

} // namespace
