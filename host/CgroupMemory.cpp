#include "CgroupMemory.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Larger than any memory a machine has: v1 writes "no limit" as a huge number, not "max".
constexpr uint64_t kNoLimit = 1ULL << 60;

bool ReadNumber(const std::string& path, uint64_t& value) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max")
        return false;
    try {
        size_t used = 0;
        value = std::stoull(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

std::vector<std::string> Fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

bool HasOption(const std::string& options, const std::string& name) {
    std::istringstream in(options);
    for (std::string option; std::getline(in, option, ',');)
        if (option == name)
            return true;
    return false;
}

// Where the hierarchy of the group is mounted: for v2 the cgroup2 file system, for v1 the cgroup
// file system with the memory controller. mountRoot: the part of the hierarchy that the mount
// shows (not "/" inside a container that was given its own group only).
bool FindMount(const std::string& root, bool v2, std::string& mountPoint, std::string& mountRoot) {
    std::ifstream in(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root point options [optional...] - type source super-options
        const std::vector<std::string> f = Fields(line);
        size_t dash = 0;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (dash < 5 || dash + 3 > f.size())
            continue;
        const std::string& type = f[dash + 1];
        if (v2 ? type != "cgroup2" : type != "cgroup" || !HasOption(f[dash + 3], "memory"))
            continue;
        mountRoot = f[3];
        mountPoint = f[4];
        return true;
    }
    return false;
}

// The group's path in the v2 hierarchy ("0::/path") or in the v1 memory hierarchy
// ("N:memory,...:/path").
bool FindGroup(const std::string& root, bool v2, std::string& path) {
    std::ifstream in(root + "/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : HasOption(controllers, "memory")) {
            path = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

bool ReadHierarchy(const std::string& root, bool v2, CgroupMemory::Limit& limit) {
    std::string mountPoint;
    std::string mountRoot;
    std::string group;
    if (!FindMount(root, v2, mountPoint, mountRoot) || !FindGroup(root, v2, group))
        return false;
    // The group as seen under the mount: its path less the mount's own root.
    if (mountRoot != "/" && group.compare(0, mountRoot.size(), mountRoot) == 0)
        group.erase(0, mountRoot.size());
    while (!group.empty() && group.back() == '/')
        group.pop_back();
    const std::string base = root + mountPoint;
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // In v2 the controller must be on for the group (its file is there); every ancestor's limit
    // binds too, the lowest first.
    uint64_t usage = 0;
    if (!ReadNumber(base + group + usageFile, usage))
        return false;
    uint64_t lowest = kNoLimit;
    std::string where;
    for (std::string at = group;;) {
        uint64_t value = 0;
        if (ReadNumber(base + at + limitFile, value) && value < lowest) {
            lowest = value;
            where = std::string(v2 ? "cgroup v2 memory.max" : "cgroup v1 memory.limit_in_bytes") + " of " +
                    (at.empty() ? "/" : at);
        }
        if (at.empty())
            break;
        const size_t slash = at.rfind('/');
        at.erase(slash == std::string::npos ? 0 : slash);
    }
    if (lowest >= kNoLimit)
        return false;
    limit.nLimitBytes = lowest;
    limit.nUsageBytes = usage;
    limit.where = where;
    return true;
}

} // namespace

bool CgroupMemory::Read(const std::string& root, Limit& limit) {
    return ReadHierarchy(root, true, limit) || ReadHierarchy(root, false, limit);
}
