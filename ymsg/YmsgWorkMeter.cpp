#include "YmsgWorkMeter.h"

namespace {
#ifdef KX_WORK_METER
thread_local uint64_t t_work = 0;
#endif
} // namespace

uint64_t CYmsgWorkMeter::Total() {
#ifdef KX_WORK_METER
    return t_work;
#else
    return 0;
#endif
}

void CYmsgWorkMeter::Count(size_t bytes) {
#ifdef KX_WORK_METER
    t_work += bytes;
#else
    (void)bytes;
#endif
}
