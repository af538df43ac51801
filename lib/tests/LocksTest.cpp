#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "KxCriticalSection.h"
#include "KxpxSingleLock.h"

namespace {

// True when another thread can take the lock within a second. Call only while this thread does
// not hold it (a blocked helper thread could not be released otherwise).
bool FreeForOtherThread(CKxCriticalSection& cs) {
    std::atomic<bool> got(false);
    std::thread t([&] {
        cs.Lock();
        got = true;
        cs.Unlock();
    });
    for (int i = 0; i < 200 && !got; ++i)
        Sleep(5);
    t.join();
    return got;
}

TEST(ProxyLocks, ScopeLeftByExceptionReleases) {
    CKxCriticalSection cs;
    try {
        KxpxSingleLock lock(cs);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(ProxyLocks, NestedSingleLocksOnOneThread) {
    CKxCriticalSection cs;
    {
        KxpxSingleLock outer(cs);
        KxpxSingleLock inner(cs); // recursive: reaching the next line is the test
        SUCCEED();
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

} // namespace
