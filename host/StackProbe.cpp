#include "StackProbe.h"

#include <atomic>

namespace {

std::atomic<bool> g_bEnabled{false};
std::atomic<size_t> g_nDeepest{0};

} // namespace

void StackProbe::Enable() { g_bEnabled = true; }

bool StackProbe::IsEnabled() { return g_bEnabled.load(); }

void StackProbe::Run(void (*fn)(void*), void* argument, RangeFunction range, PaintFunction paint) {
    unsigned char* low = nullptr;
    unsigned char* high = nullptr;
    const bool probe = IsEnabled() && range(low, high);
    if (probe)
        paint(low, high);
    fn(argument);
    // The depth counts from this frame, the top of what the thread's work used.
    if (probe)
        Record(low, high, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
}

void StackProbe::Record(const unsigned char* low, const unsigned char* high, uintptr_t top) {
    const unsigned char* p = low;
    while (p < high && *p == kPaint)
        ++p;
    const size_t depth = static_cast<size_t>(top - reinterpret_cast<uintptr_t>(p));
    size_t seen = g_nDeepest.load();
    while (depth > seen && !g_nDeepest.compare_exchange_weak(seen, depth)) {
    }
}

size_t StackProbe::Deepest() { return g_nDeepest.load(); }
