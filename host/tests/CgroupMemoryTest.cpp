// The control group's memory limit read from a tree of the test's that stands for the system's
// /proc and /sys/fs/cgroup: v2 and v1, limits of ancestors, a container's own group.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CgroupMemory.h"
#include "KxTestFiles.h"
#include "ScratchFolder.h"

namespace {

class CgroupMemoryTest : public ::testing::Test {
protected:
    void Put(const std::string& path, const std::string& text) {
        const std::filesystem::path file = std::filesystem::path(m_root.Path()) / path;
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(KxTest::WriteFile(file.string(), text));
    }
    bool Read(CgroupMemory::Limit& limit) { return CgroupMemory::Read(m_root.Path(), limit); }

    KxTest::ScratchFolder m_root{"kx-cgroup"};
    const std::string kV2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string kV1Mount = "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
};

TEST_F(CgroupMemoryTest, V2TakesTheLowestLimitOnTheWayToTheRoot) {
    Put("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + kV2Mount);
    Put("proc/self/cgroup", "0::/system.slice/kxhost.service\n");
    Put("sys/fs/cgroup/system.slice/memory.max", "50331648\n");
    Put("sys/fs/cgroup/system.slice/kxhost.service/memory.max", "max\n");
    Put("sys/fs/cgroup/system.slice/kxhost.service/memory.current", "4194304\n");
    CgroupMemory::Limit limit;
    ASSERT_TRUE(Read(limit));
    EXPECT_EQ(limit.nLimitBytes, 48u << 20);
    EXPECT_EQ(limit.nUsageBytes, 4u << 20);
    EXPECT_EQ(limit.where, "cgroup v2 memory.max of /system.slice");

    Put("sys/fs/cgroup/system.slice/kxhost.service/memory.max", "25165824\n");
    ASSERT_TRUE(Read(limit));
    EXPECT_EQ(limit.nLimitBytes, 24u << 20);
    EXPECT_EQ(limit.where, "cgroup v2 memory.max of /system.slice/kxhost.service");
}

TEST_F(CgroupMemoryTest, V1MemoryHierarchyWithItsHugeNumberForNoLimit) {
    Put("proc/self/mountinfo", kV1Mount + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
    Put("proc/self/cgroup", "9:name=systemd:/\n4:memory:/jobs/42\n0::/\n");
    Put("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
    Put("sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "9223372036854771712\n");
    Put("sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "67108864\n");
    Put("sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "1048576\n");
    CgroupMemory::Limit limit;
    ASSERT_TRUE(Read(limit)) << "the v2 hierarchy without the memory controller is passed over";
    EXPECT_EQ(limit.nLimitBytes, 64u << 20);
    EXPECT_EQ(limit.nUsageBytes, 1u << 20);
    EXPECT_EQ(limit.where, "cgroup v1 memory.limit_in_bytes of /jobs/42");

    Put("sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_FALSE(Read(limit)) << "no limit anywhere";
}

TEST_F(CgroupMemoryTest, AContainersGroupIsTheRootOfItsMount) {
    // With a cgroup namespace the group reads "/"; without one the mount shows only the group.
    Put("proc/self/mountinfo", "30 20 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
    Put("sys/fs/cgroup/memory.max", "104857600\n");
    Put("sys/fs/cgroup/memory.current", "2097152\n");
    for (const char* group : {"0::/\n", "0::/docker/abc\n"}) {
        SCOPED_TRACE(group);
        Put("proc/self/cgroup", group);
        CgroupMemory::Limit limit;
        ASSERT_TRUE(Read(limit));
        EXPECT_EQ(limit.nLimitBytes, 100u << 20);
        EXPECT_EQ(limit.where, "cgroup v2 memory.max of /");
    }
}

TEST_F(CgroupMemoryTest, NothingToReadIsNoLimit) {
    CgroupMemory::Limit limit;
    EXPECT_FALSE(Read(limit)) << "no /proc at all";
    Put("proc/self/mountinfo", kV2Mount);
    Put("proc/self/cgroup", "0::/user.slice\n");
    EXPECT_FALSE(Read(limit)) << "the memory controller is off for the group (no memory.current)";
    Put("sys/fs/cgroup/user.slice/memory.current", "4096\n");
    Put("sys/fs/cgroup/user.slice/memory.max", "a lot\n");
    EXPECT_FALSE(Read(limit)) << "a limit that is no number";
}

} // namespace
