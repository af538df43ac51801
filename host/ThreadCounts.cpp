#include "ThreadCounts.h"

#include <deque>
#include <mutex>
#include <vector>

struct ThreadCounts::Pool {
    mutable std::mutex lock;
    std::deque<Slot> slots; // never moves a slot
    std::vector<Slot*> free;

    Slot* Take() {
        std::lock_guard<std::mutex> guard(lock);
        if (!free.empty()) {
            Slot* slot = free.back();
            free.pop_back();
            return slot;
        }
        slots.emplace_back();
        return &slots.back();
    }
    void Give(Slot* slot) {
        std::lock_guard<std::mutex> guard(lock);
        free.push_back(slot);
    }
};

namespace {

// The slots a thread holds: one for each of the few counting objects a thread meets (the host's
// statistics and its callbacks). A thread that meets more gives back the oldest.
struct HeldSlots {
    static constexpr size_t kHeld = 4;
    struct Held {
        std::shared_ptr<ThreadCounts::Pool> pool;
        ThreadCounts::Slot* slot = nullptr;
    };
    Held held[kHeld];
    size_t next = 0;

    ~HeldSlots() {
        for (Held& h : held)
            if (h.pool)
                h.pool->Give(h.slot);
    }
};
thread_local HeldSlots t_held;

} // namespace

ThreadCounts::ThreadCounts() : m_pool(std::make_shared<Pool>()) {}

ThreadCounts::~ThreadCounts() {}

ThreadCounts::Slot& ThreadCounts::SlotOfThisThread() {
    HeldSlots& held = t_held;
    for (HeldSlots::Held& h : held.held)
        if (h.pool.get() == m_pool.get())
            return *h.slot;
    HeldSlots::Held& h = held.held[held.next];
    held.next = (held.next + 1) % HeldSlots::kHeld;
    if (h.pool)
        h.pool->Give(h.slot);
    h.pool = m_pool;
    h.slot = m_pool->Take();
    return *h.slot;
}

uint64_t ThreadCounts::Sum(size_t i) const {
    std::lock_guard<std::mutex> guard(m_pool->lock);
    uint64_t sum = 0;
    for (const Slot& slot : m_pool->slots)
        sum += slot.counts[i].load(std::memory_order_relaxed);
    return sum;
}
