// The scanner's cost per verdict: block words over 1 KiB and 60 KiB texts, and a pattern that
// backtracking engines take exponential time on ((a+)+b over a run of a's) beside a linear scan
// (one look at each byte) of the same bytes: RE2 must stay in the same order as the scan, and its
// cost per byte the same at 1 KiB and 60 KiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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
