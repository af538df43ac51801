#include "YmsgTestSupport.h"

#include <atomic>
#include <cstring>
#include <new>

#include "DebugLog.h"

KxCommon::DebugLog KxCommon::g_debugLog;

std::string FieldText(const char (&field)[kYmsgKeyValueSize]) {
    size_t n = 0;
    while (n < sizeof(field) && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

namespace {
std::atomic<size_t> g_failSize{0};
std::atomic<bool> g_failArmed{false};
std::atomic<bool> g_failTriggered{false};
} // namespace

ScopedAllocationFailure::ScopedAllocationFailure(size_t size) {
    g_failTriggered = false;
    g_failSize = size;
    g_failArmed = true;
}

ScopedAllocationFailure::~ScopedAllocationFailure() { g_failArmed = false; }

bool ScopedAllocationFailure::Triggered() const { return g_failTriggered; }

// The code under test allocates with new (std::nothrow); this replacement lets a test make one
// such allocation fail. Others are served by the ordinary operator, so delete[] still matches.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failArmed && size == g_failSize) {
        g_failArmed = false;
        g_failTriggered = true;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {
std::atomic<size_t> g_objectFailSize{0};
std::atomic<bool> g_objectFailArmed{false};
std::atomic<bool> g_objectFailTriggered{false};
} // namespace

ScopedObjectAllocationFailure::ScopedObjectAllocationFailure(size_t size) {
    g_objectFailTriggered = false;
    g_objectFailSize = size;
    g_objectFailArmed = true;
}

ScopedObjectAllocationFailure::~ScopedObjectAllocationFailure() { g_objectFailArmed = false; }

bool ScopedObjectAllocationFailure::Triggered() const { return g_objectFailTriggered; }

// The objects the code under test makes with new (std::nothrow): the worker, the session.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_objectFailArmed && size == g_objectFailSize) {
        g_objectFailArmed = false;
        g_objectFailTriggered = true;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
