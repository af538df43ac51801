#include "KxComn_String.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "KxComn_ErrorCodes.h"
#include "KxPlatform.h"

namespace KxCommon {
namespace String {

namespace {

constexpr size_t kDefaultSizing = 256;

// Process-wide and lazily defaulted; atomics so that threads racing on the default stay defined.
std::atomic<size_t> g_formatBufferSize{0};
std::atomic<size_t> g_formatBufferGrowth{0};

size_t LazyDefault(std::atomic<size_t>& value) {
    size_t current = value.load(std::memory_order_relaxed);
    if (current == 0) {
        value.store(kDefaultSizing, std::memory_order_relaxed);
        current = kDefaultSizing;
    }
    return current;
}

} // namespace

size_t GetFormatBufferSize() { return LazyDefault(g_formatBufferSize); }

size_t GetFormatBufferGrowth() { return LazyDefault(g_formatBufferGrowth); }

bool Format(std::string& output, const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        FormatV(output, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return true;
}

bool FormatV(std::string& output, const char* format, va_list args) {
    output.clear();
    size_t size = GetFormatBufferSize();
    const size_t growth = GetFormatBufferGrowth();
    for (;;) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
        if (!buffer)
            throw new Exception(kErrorNotEnoughMemory, __FILE__);
        std::memset(buffer.get(), 0, size);

        va_list attempt;
        va_copy(attempt, args);
        const int needed = vsnprintf(buffer.get(), size, format, attempt);
        va_end(attempt);

        // A negative result is a conversion error that no buffer size cures: growing until memory
        // runs out would only hide it.
        if (needed < 0)
            throw new Exception(kErrorInvalidParameter, __FILE__);
        if (static_cast<size_t>(needed) < size) {
            output.assign(buffer.get(), static_cast<size_t>(needed));
            return true;
        }
        // The C99 result tells the length, so go straight to the attempt size that growing step by
        // step would reach: the first size + k * growth that holds the text and its terminator.
        const size_t steps = (static_cast<size_t>(needed) + 1 - size + growth - 1) / growth;
        size += steps * growth;
    }
}

void AppendBackslash(std::string& text) {
    if (!text.empty() && text.back() != KxOs::kPathSeparator)
        text += KxOs::kPathSeparator;
}

} // namespace String
} // namespace KxCommon
