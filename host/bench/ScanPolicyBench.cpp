// The scanner's cost per verdict: block words over 1 KiB and 60 KiB texts (plain ASCII, and texts
// that need the folding and the visual order), and a pattern that
// backtracking engines take exponential time on ((a+)+b over a run of a's) beside a linear scan
// (one look at each byte) of the same bytes: RE2 must stay in the same order as the scan, and its
// cost per byte the same at 1 KiB and 60 KiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "HostCallbacks.h"
#include "ScanPolicy.h"

namespace {

std::string Text(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "the quick brown fox jumps over the lazy dog, ";
    text.resize(size);
    return text;
}

void BM_WordsNoMatch(benchmark::State& state) {
    ScanPolicy policy;
    std::string error;
    for (const char* word : {"secret", "forbidden", "password", "credit card", "SSN"})
        policy.AddWord(word, error);
    const std::string text = Text(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.Decide(text.data(), text.size(), "bob").bBlock);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WordsNoMatch)->Arg(1024)->Arg(60 * 1024);

// A scan as the module asks for it, through the host's callback (the text's extent, the policy,
// the counts), with the block word and the chat text of the relay comparison (bench/compare): what
// kxhost adds to each of its scanned messages; and a short line of the same text.
void BM_ScanCallback(benchmark::State& state) {
    ScanPolicy policy;
    std::string error;
    policy.AddWord("zqxvjkbwnevermatches", error);
    HostConfigBlob config;
    HostCallbacks callbacks(policy, nullptr, config, 1, false);
    HostCallbackTable* table = callbacks.Table();
    HostCallbacks::SetCurrentConnection(1);
    const ScanContext context = table->createScanContext(1);
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0)))
        text += "see you at the station around noon, bring the tickets and the map please ";
    text.resize(static_cast<size_t>(state.range(0)));
    char id[32] = "loadgen_buddy";
    ScanItem item{text.c_str(), static_cast<uint32_t>(text.size()), id, static_cast<uint32_t>(strlen(id))};
    ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
    for (auto _ : state)
        benchmark::DoNotOptimize(table->scan(context, &request));
    table->releaseScanContext(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScanCallback)->Arg(930)->Arg(60 * 1024)->Arg(30);

// Texts that are not plain ASCII take the folding, and a line with right-to-left text or bidi
// controls its visual order too: the cost per byte must stay the same from 1 KiB to 60 KiB.
std::string Repeated(const std::string& piece, size_t size) {
    std::string text;
    while (text.size() + piece.size() <= size)
        text += piece;
    return text;
}

void Words(benchmark::State& state, const std::string& text) {
    ScanPolicy policy;
    std::string error;
    for (const char* word : {"secret", "forbidden", "password", "credit card", "SSN"})
        policy.AddWord(word, error);
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.Decide(text.data(), text.size(), "bob").bBlock);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Every letter under a combining mark, with a right-to-left override and an isolate on each line.
void BM_WordsMarksAndBidiControls(benchmark::State& state) {
    const std::string piece =
        "\xe2\x80\xaeq\xcc\x81u\xcc\x88i\xcc\xb6"
        "c\xcc\x81k \xe2\x81\xa7"
        "f\xcc\x83o\xcc\x82x\xe2\x81\xa9\xe2\x80\xac\n";
    Words(state, Repeated(piece, static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_WordsMarksAndBidiControls)->Arg(1024)->Arg(4 * 1024)->Arg(16 * 1024)->Arg(60 * 1024);

// One line of Hebrew and Latin: the visual order of a 60 KiB line.
void BM_WordsRightToLeftLine(benchmark::State& state) {
    const std::string piece = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d hello \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d ";
    Words(state, Repeated(piece, static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_WordsRightToLeftLine)->Arg(1024)->Arg(60 * 1024);

// Accented Latin text: the folding alone.
void BM_WordsAccentedText(benchmark::State& state) {
    Words(state, Repeated("d\xc3\xa9j\xc3\xa0 vu, na\xc3\xafve caf\xc3\xa9 cr\xc3\xa8me ",
                          static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_WordsAccentedText)->Arg(1024)->Arg(60 * 1024);

// The yardstick: one look at each byte, as a simple scanner would take.
void BM_LinearScan(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < text.size(); ++i)
            found += text[i] == 'b';
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LinearScan)->Arg(60 * 1024);

void BM_PatternEvilOnRunOfA(benchmark::State& state) {
    ScanPolicy policy;
    std::string error;
    if (!policy.AddPattern("(a+)+b", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.Decide(text.data(), text.size(), "bob").bBlock);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PatternEvilOnRunOfA)->Arg(1024)->Arg(60 * 1024);

void BM_PatternCardNumber(benchmark::State& state) {
    ScanPolicy policy;
    std::string error;
    if (!policy.AddPattern("\\b\\d{4}([ -]?\\d{4}){3}\\b", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string text = Text(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.Decide(text.data(), text.size(), "bob").bBlock);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PatternCardNumber)->Arg(60 * 1024);

} // namespace

BENCHMARK_MAIN();
