// A measured run, not a test: 200 sessions through the module's exports, 50 of them blocked
// sending to a server that stopped reading, closed by KxphDisconnectAllSessions and then (with a
// fresh set) by KxphExit. Prints how long each call took and whether every session ended.
//   kx_shutdown_load [sessions] [blocked]
#include <cstdio>
#include <cstdlib>

#include "ModuleRig.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace {

// Four descriptors a session here, and the module's own.
void RaiseDescriptorLimit() {
#if !defined(_WIN32)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

bool Round(ModuleRig& rig, bool exit, size_t sessions, size_t blocked) {
    SessionFarm farm(rig);
    std::string error;
    if (!farm.Start(error) || !farm.Open(sessions, error)) {
        std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
        return false;
    }
    size_t queued = 0;
    for (size_t i = 0; i < blocked; ++i)
        queued += farm.Block(i);
    const auto start = std::chrono::steady_clock::now();
    const int r = exit ? rig.exit() : rig.disconnectAll();
    const auto took = std::chrono::steady_clock::now() - start;
    rig.exited = rig.exited || exit;
    const bool all = farm.WaitAllReturned(std::chrono::seconds(30));
    std::printf(
        "%-26s %zu sessions, %zu blocked (%zu KiB queued): returned %d after %.1f ms; %zu of %zu KxphMain calls "
        "returned\n",
        exit ? "KxphExit" : "KxphDisconnectAllSessions", sessions, blocked, queued / 1024, r,
        std::chrono::duration<double, std::milli>(took).count(), farm.Returned(), farm.Size());
    return all && r == 0;
}

} // namespace

int main(int argc, char** argv) {
    const size_t sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const size_t blocked = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
    RaiseDescriptorLimit();
    ModuleRig rig;
    std::string error;
    if (!rig.Load(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const bool ok = Round(rig, false, sessions, blocked) && Round(rig, true, sessions, blocked);
    return ok ? 0 : 1;
}
