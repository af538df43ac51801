// Critical sections and profile writes under several threads at once.
#include "KxPlatform.h"
#include "KxScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSectionConcurrencyTest, ExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    const int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    DeleteCriticalSection(&cs);
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

class ProfileConcurrencyTest : public KxScratchFolder {};

TEST_F(ProfileConcurrencyTest, ConcurrentWritersLoseNoKey) {
    const std::string path = PathOf("shared.ini");
    const int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                EXPECT_TRUE(WritePrivateProfileStringA("S", key.c_str(), std::to_string(k).c_str(), path.c_str()));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str()); // flush a cached copy
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(static_cast<UINT>(k), GetPrivateProfileIntA("S", key.c_str(), -1, path.c_str())) << key;
        }
}

} // namespace
