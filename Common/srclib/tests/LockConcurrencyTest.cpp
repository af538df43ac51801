/*
 * Four threads take one lock 20000 times each and change plain variables under it. Nothing else
 * protects these, so a second thread let in can show as an overlap or as a total below 80000.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KxComn_CriticalSection.h"
#include "KxComn_SingleLock.h"

using KxCommon::Synchronize::CriticalSection;
using KxCommon::Synchronize::SingleLock;

TEST(CriticalSectionConcurrency, ExcludesOtherThreads) {
    CriticalSection lock;
    long counter = 0;
    bool overlapped = false;
    bool inside = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                SingleLock guard(lock);
                if (inside)
                    overlapped = true;
                inside = true;
                ++counter;
                inside = false;
            }
        });
    // Joining first makes the plain variables readable here without the lock.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 4 * 20000);
}
