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

    // From now on the threads HostPlatform::StartThread makes are measured.
    static void Enable();
    static bool IsEnabled();
    // [low, high): the painted range, below the frame at top (the thread's starting frame). Finds
    // the lowest byte written and keeps the depth from top down to it when it is the largest yet.
    static void Record(const unsigned char* low, const unsigned char* high, uintptr_t top);
    // The largest depth in bytes so far, 0 when nothing was measured.
    static size_t Deepest();
};
