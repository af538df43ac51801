#include "ThreadCounts.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Numbers no pool had before: a thread's cached slot of a pool that is gone is never taken for
// one of a new pool at the same address.
std::atomic<uint64_t> g_nextPoolId{1};

// Which of the thread's held slots goes next.
thread_local size_t t_nextHeld;

} // namespace

struct ThreadCounts::Pool {
    const uint64_t id = g_nextPoolId.fetch_add(1);
    mutable std::mutex lock;
    std::deque<Slot> slots; // never moves a slot
    std::vector<Slot*> free;

    void Give(Slot* slot) {
        std::lock_guard<std::mutex> guard(lock);
        free.push_back(slot);
    }
};

namespace {

// The pools that are there, by number: a slot pushed out of a thread's few goes back to its pool
// only while the pool lives. Never destroyed, so that an object that goes during the process's
// exit still finds them.
struct LivePools {
    std::mutex lock;
    std::map<uint64_t, ThreadCounts::Pool*> pools;
};
LivePools& Live() {
    static LivePools* live = new LivePools;
    return *live;
}

} // namespace

ThreadCounts::ThreadCounts() : m_pool(new Pool), m_nPoolId(m_pool->id) {
    LivePools& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.pools[m_pool->id] = m_pool.get();
}

ThreadCounts::~ThreadCounts() {
    LivePools& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.pools.erase(m_pool->id);
}

ThreadCounts::Slot& ThreadCounts::TakeSlot() {
    const uint64_t id = m_nPoolId;
    Slot* slot;
    {
        std::lock_guard<std::mutex> guard(m_pool->lock);
        if (!m_pool->free.empty()) {
            slot = m_pool->free.back();
            m_pool->free.pop_back();
        } else {
            m_pool->slots.emplace_back();
            slot = &m_pool->slots.back();
        }
    }
    HeldSlot& held = t_held[t_nextHeld];
    t_nextHeld = (t_nextHeld + 1) % kHeld;
    if (held.slot != nullptr) {
        LivePools& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        auto it = live.pools.find(held.poolId);
        if (it != live.pools.end())
            it->second->Give(held.slot);
    }
    held = HeldSlot{id, slot};
    return *slot;
}

void ThreadCounts::Release() {
    for (HeldSlot& h : t_held) {
        if (h.poolId != m_pool->id)
            continue;
        m_pool->Give(h.slot);
        h = HeldSlot{0, nullptr};
    }
}

uint64_t ThreadCounts::Sum(size_t i) const {
    std::lock_guard<std::mutex> guard(m_pool->lock);
    uint64_t sum = 0;
    for (const Slot& slot : m_pool->slots)
        sum += slot.counts[i].load(std::memory_order_relaxed);
    return sum;
}
