// Counters of the message path that each counting thread owns a slot of: a count is a plain
// store on the counting thread (no locked instruction, no cache line shared with another
// thread), a read sums the slots. A thread gives its slot back with Release (the host does at the
// end of each session) and the next thread that counts takes it, its figures kept, so the sums
// never go back; a thread that never gives it back keeps it until the object goes. Thread-safe; an
// object outlives the counting on it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class ThreadCounts {
public:
    static constexpr size_t kCounters = 4;

    ThreadCounts();
    ~ThreadCounts();
    ThreadCounts(const ThreadCounts&) = delete;
    ThreadCounts& operator=(const ThreadCounts&) = delete;

    // Adds n to counter i (i < kCounters) in the calling thread's slot.
    void Add(size_t i, uint64_t n = 1) {
        std::atomic<uint64_t>& count = SlotOfThisThread().counts[i];
        count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    // Counter i over every slot.
    uint64_t Sum(size_t i) const;
    // The calling thread is done counting here for now: its slot goes to the next thread that
    // counts. Nothing when it holds none.
    void Release();

    struct alignas(64) Slot {
        std::array<std::atomic<uint64_t>, kCounters> counts{};
    };

    struct Pool;

private:
    // The slots a thread holds, by the number of their pool: one for each of the few counting
    // objects a thread meets (the host's statistics and its callbacks). Plain data, given back by
    // Release and never at thread exit: with a destructor that gave them back, the win32 build's
    // workers aborted at their exit under Wine. A thread that meets more objects gives the oldest
    // slot back to its pool when that pool is still there.
    struct HeldSlot {
        uint64_t poolId;
        Slot* slot;
    };
    static constexpr size_t kHeld = 4;
    static inline thread_local HeldSlot t_held[kHeld] = {};

    // The calling thread's slot of this object: from the thread's few held ones without a lock,
    // else taken from the pool.
    Slot& SlotOfThisThread() {
        for (const HeldSlot& h : t_held)
            if (h.poolId == m_nPoolId)
                return *h.slot;
        return TakeSlot();
    }
    // A free slot of the pool, or a new one, held from now on.
    Slot& TakeSlot();

    std::unique_ptr<Pool> m_pool;
    uint64_t m_nPoolId; // the pool's
};
