// Parser throughput: the per-packet work of an inspected message (header, content copy, key walk,
// normalising the text) and the normaliser alone, over a plain and a formatting-heavy chat line and a long plain
// message.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"

namespace {

std::string PlainText() {
    return "hey, are we still on for lunch tomorrow? I can book the place near the office at 12:30";
}

// What clients send when the user picks fonts and colours: a code or tag every few characters.
std::string HeavyText() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "\x1b[1m<font face=\"Comic Sans MS\" size=\"12\">\x1b[#ff00" + std::to_string(10 + i) +
                "mbig \x1b[2mnews\x1b[x2m\x1b[x1m \x1b[4mhere\x1b[x4m</font>";
    return text;
}

// The chat text of kxloadgen's scanned messages: plain words filling a packet of 1 KiB.
std::string LongText() {
    const std::string words = "see you at the station around noon, bring the tickets and the map please ";
    std::string text;
    while (text.size() < 930)
        text += words;
    text.resize(930);
    return text;
}

// 0: a short plain line, 1: formatting-heavy, 2: a long plain message.
const std::string& TextOf(int which) {
    static const std::string plain = PlainText();
    static const std::string heavy = HeavyText();
    static const std::string long_ = LongText();
    return which == 0 ? plain : which == 1 ? heavy : long_;
}

void BM_ParsePacket(benchmark::State& state) {
    const std::string bytes = KxBench::TypicalMessage(TextOf(static_cast<int>(state.range(0))));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    for (auto _ : state) {
        packet.Reset();
        packet.SetEntirePacketData(data, static_cast<uint32_t>(bytes.size()));
        parser.ParsePacketHeader(packet);
        packet.ClearContent();
        packet.SetContent(data + kYmsgHeaderSize, packet.GetContentLength());
        const int result = parser.ParseContent(packet);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(packet.GetMessage());
    }
    if (packet.GetMessage() == nullptr)
        state.SkipWithError("the message was not found");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePacket)->ArgName("text")->Arg(0)->Arg(1)->Arg(2);

void BM_RemoveFormatting(benchmark::State& state) {
    const std::string& text = TextOf(static_cast<int>(state.range(0)));
    CYmsgPacketParser parser;
    size_t cleaned = 0;
    for (auto _ : state) {
        std::string out = parser.RemoveFormatting(text);
        cleaned = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cleaned_bytes"] = static_cast<double>(cleaned);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RemoveFormatting)->ArgName("text")->Arg(0)->Arg(1)->Arg(2);

} // namespace
