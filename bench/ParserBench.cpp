// Parser throughput: the per-packet work of an inspected message (header, content copy, key walk,
// normalising the text) and the normaliser alone, over a plain and a formatting-heavy chat line and a long plain
// message; and the record and parser on the scanned message of the load tool, byte for byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "YmsgBuilders.h"
#include "YmsgPacketParser.h"
#include "YmsgReaders.h"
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

// The long message inside the font tag that clients wrap every message in.
std::string FontTaggedText() { return "<font face=\"Arial\" size=\"10\">" + LongText() + "</font>"; }

// `size` bytes of tags whose quoted ">" the readers end differently: every reading runs.
std::string QuotedTags(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "bl<font face='>'>ock <b x=\"a>b\">w</b> ";
    text.resize(size);
    return text;
}

// 0: a short plain line, 1: formatting-heavy, 2: a long plain message, 3: the long message in a
// font tag, 4: 60 KiB of quoted tags.
const std::string& TextOf(int which) {
    static const std::string texts[] = {PlainText(), HeavyText(), LongText(), FontTaggedText(), QuotedTags(60 * 1024)};
    return texts[which];
}

void BM_ParsePacket(benchmark::State& state) {
    const std::string bytes = KxBench::TypicalMessage(TextOf(static_cast<int>(state.range(0))));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    for (auto _ : state) {
        packet.Reset();
        (void)packet.SetEntirePacketData(data, static_cast<uint32_t>(bytes.size()));
        (void)parser.ParsePacketHeader(packet);
        packet.ClearContent();
        (void)packet.SetContent(data + kYmsgHeaderSize, packet.GetContentLength());
        const KxRecordResult result = parser.ParseContent(packet);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(packet.GetMessage());
    }
    if (packet.GetMessage() == nullptr)
        state.SkipWithError("the message was not found");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePacket)->ArgName("text")->DenseRange(0, 4);

// kxloadgen's scanned message of `size` bytes, built as it builds it: plain words in key 14 filling
// the packet.
std::string LoadMessage(size_t size) {
    const std::string words = "see you at the station around noon, bring the tickets and the map please ";
    ymsgpeer::YmsgPacket p = ymsgpeer::MakeMessage("loadgen_sender", "loadgen_buddy", "");
    const size_t bare = p.Encode().size();
    std::string text;
    while (text.size() < size - bare)
        text += words;
    text.resize(size - bare);
    p.pairs[2].second = text; // key 14
    return p.Encode();
}

// The record and the parser as the inspector runs them on a scanned message of the load tool: the
// record refers to the framer's unit, the content to the record's bytes.
void BM_ParseLoadMessage(benchmark::State& state) {
    const std::string bytes = LoadMessage(static_cast<size_t>(state.range(0)));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    for (auto _ : state) {
        packet.Reset();
        (void)packet.ReferToEntirePacketData(data, static_cast<uint32_t>(bytes.size()));
        (void)parser.ParsePacketHeader(packet);
        const CYmsgByteView content = packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
        packet.ClearContent();
        (void)packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size()));
        const KxRecordResult result = parser.ParseContent(packet);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(packet.GetScanText().data());
    }
    if (packet.GetMessage() == nullptr || packet.GetRecipientCount() != 1)
        state.SkipWithError("the message or its recipient was not found");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLoadMessage)->ArgName("bytes")->Arg(1024);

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
BENCHMARK(BM_RemoveFormatting)->ArgName("text")->DenseRange(0, 4);

// Every reading of a text of quoted tags, at growing sizes: the time per byte stays the same.
void BM_ReadingsOfQuotedTags(benchmark::State& state) {
    const std::string text = QuotedTags(static_cast<size_t>(state.range(0)));
    std::string first;
    std::vector<std::string> others;
    for (auto _ : state) {
        CYmsgReaders::Readings(text, first, others);
        benchmark::DoNotOptimize(first.data());
    }
    state.counters["readings"] = static_cast<double>(1 + others.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadingsOfQuotedTags)->ArgName("bytes")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(61440);

} // namespace
