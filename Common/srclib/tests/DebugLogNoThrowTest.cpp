// Out of memory inside the log must not reach the caller (a session thread): the call returns
// false. This executable replaces the global allocation functions so a test can make them fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "DebugLogFixture.h"

using KxCommon::LogLevel;

namespace {
thread_local bool t_failAllocations = false;

void* Allocate(std::size_t size) {
    if (t_failAllocations)
        throw std::bad_alloc();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Fails every allocation of this thread while it lives.
struct FailingAllocations {
    FailingAllocations() { t_failAllocations = true; }
    ~FailingAllocations() { t_failAllocations = false; }
};
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return t_failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return t_failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST_F(DebugLogTest, OutOfMemoryIsAFailedCallNotAnException) {
    ASSERT_TRUE(InitializeWith("Enable=1\r\nLevel=273\r\n"));
    const std::string text(300, 'x'); // past the first format buffer
    bool narrow = true, wide = true, dump = true;
    {
        FailingAllocations failing;
        EXPECT_NO_THROW(narrow = log.Write(__FILE__, __LINE__, LogLevel::Error, "%s", text.c_str()));
        EXPECT_NO_THROW(wide = log.Write(L"f.cpp", 1, LogLevel::Error, L"%d", 1));
        EXPECT_NO_THROW(dump = log.Dump(__FILE__, __LINE__, LogLevel::Info, text.data(), 300));
    }
    EXPECT_FALSE(narrow);
    EXPECT_FALSE(wide);
    EXPECT_FALSE(dump);
    // Memory back: the log works again.
    EXPECT_TRUE(log.Write(__FILE__, __LINE__, LogLevel::Error, "after"));
}
