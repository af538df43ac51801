/*
 * Checks that the scoped lock can be nested on one thread, lets go when its scope ends by any
 * route, and accepts a null lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KxComn_CriticalSection.h"
#include "KxComn_SingleLock.h"

using KxCommon::Synchronize::CriticalSection;
using KxCommon::Synchronize::SingleLock;

namespace {

// True when another thread can take the lock within a few seconds, i.e. it is free.
bool FreeForOtherThreads(CriticalSection& lock) {
    // The attempt needs a second thread: the owner may enter again, so trying on the same thread
    // would succeed even with a release missing.
    auto other = std::async(std::launch::async, [&lock] {
        SingleLock guard(lock);
        return true;
    });
    return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get();
}

} // namespace

TEST(SingleLock, NestedOnOneThreadDoesNotBlockAndReleasesFully) {
    CriticalSection lock;
    {
        SingleLock outer(lock);
        SingleLock inner(lock);
        // Built from a pointer, the others from a reference; all three acquisitions must be
        // released before another thread gets in.
        SingleLock innermost(&lock);
    }
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(SingleLock, ScopeLeftByExceptionReleases) {
    CriticalSection lock;
    try {
        SingleLock guard(lock);
        // Unwinding destroys the guard, which is the only release on this path.
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(SingleLock, NullLockGuardsNothing) {
    SingleLock guard(static_cast<KxCommon::Synchronize::Base*>(nullptr));
    SUCCEED();
}
