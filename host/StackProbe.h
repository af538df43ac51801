#pragma once

#include <cstddef>
#include <cstdint>

// How deep the session threads' stacks went (--stack-report): a thread paints the unused part of
// its stack before its work and afterwards finds the lowest byte that no longer holds the paint.
// The platform finds the paintable range and paints it (the direction matters on Windows, where
// the stack commits page by page); the bookkeeping is shared.
class StackProbe {
public:
    static constexpr unsigned char kPaint = 0xa5;

    // The platform's part: Range finds [low, high), the unused stack below the caller's frame
    // (false when it cannot); Paint fills it with kPaint.
    typedef bool (*RangeFunction)(unsigned char*& low, unsigned char*& high);
    typedef void (*PaintFunction)(unsigned char* low, unsigned char* high);

    // From now on the threads HostPlatform::StartThread makes are measured.
    static void Enable();
    static bool IsEnabled();
    // Runs fn(argument) on the calling thread (a new thread's entry); when enabled, paints the
    // stack first and afterwards keeps the depth of the lowest byte written, if the largest yet.
    static void Run(void (*fn)(void*), void* argument, RangeFunction range, PaintFunction paint);
    // The largest depth in bytes so far, 0 when nothing was measured.
    static size_t Deepest();

private:
    static void Record(const unsigned char* low, const unsigned char* high, uintptr_t top);
};
