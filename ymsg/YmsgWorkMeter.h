#pragma once

#include <cstddef>
#include <cstdint>

// The bytes the readers and the prescribed clean-up have looked at on this thread, in all: the
// fuzz targets hold every reading to time linear in its text. Counted only in builds that define
// KX_WORK_METER (the fuzz build); elsewhere Total is always 0 and KX_COUNT_WORK compiles to nothing.
class CYmsgWorkMeter {
public:
    static uint64_t Total();
    static void Count(size_t bytes);
};

#ifdef KX_WORK_METER
#define KX_COUNT_WORK(bytes) CYmsgWorkMeter::Count(bytes)
#else
#define KX_COUNT_WORK(bytes) ((void)0)
#endif
