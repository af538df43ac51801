// The memory limit of the control group this process runs in (cgroup v2 memory.max, or v1
// memory.limit_in_bytes), the lowest of its own and its ancestors', with what the group uses now:
// past the limit the kernel kills the process, so the host sizes its sessions to fit below it.
#pragma once

#include <cstdint>
#include <string>

class CgroupMemory {
public:
    struct Limit {
        uint64_t nLimitBytes = 0; // the lowest limit on the way to the hierarchy's root
        uint64_t nUsageBytes = 0; // what the group holds now (user and kernel memory)
        std::string where;        // "cgroup v2 memory.max of /a/b" and the like, for --help
    };

    // root: the folder that stands for "/" ("" for the system itself; a test's tree otherwise).
    // Reads root/proc/self/cgroup and root/proc/self/mountinfo, then the group's files under its
    // mount. False when no memory limit is set or none can be read.
    static bool Read(const std::string& root, Limit& limit);
};
