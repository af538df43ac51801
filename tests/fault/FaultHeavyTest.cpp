// The bounded heavy fault cases (label fault_heavy; each well under a minute on a 2-core machine):
// a server that stops reading under 100 MB, 1,500 concurrent sessions with descriptors past 1024,
// 20,000 short connections that must give back every descriptor and the memory they used, and
// 2,000 clients against kxhost under a control group's memory limit and under ulimit -v.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "FaultSupport.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A sanitizer's own bookkeeping (quarantine, shadow memory) makes resident memory no measure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Raises this process's descriptor limit (kxhost inherits it); false when it stays below want.
bool RaiseDescriptorLimit(long want) {
#if defined(_WIN32)
    (void)want;
    return true;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (static_cast<long>(limit.rlim_cur) < want && static_cast<long>(limit.rlim_max) >= want) {
        limit.rlim_cur = static_cast<rlim_t>(want);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur) >= want;
#endif
}

class HeavyFault : public FaultFixture {};

TEST_F(HeavyFault, ServerThatStopsReadingUnder100MBGetsEveryByteAndMemoryStaysFlat) {
    RawSocket upstream = RawSocket::Listen();
    ASSERT_TRUE(upstream.Valid());
    StartRelay(upstream.Port());
    const std::string stream = YmsgStream(100u << 20, 0);
    RawSocket client = RawSocket::Connect(m_nHostPort);
    ASSERT_TRUE(client.Valid());
    RawSocket server = upstream.Accept(kWaitMs);
    ASSERT_TRUE(server.Valid());
    const ProcessFigures before = HostFigures();

    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = client.SendAll(stream); });
    // The server reads nothing for a while: every buffer on the way fills, the client blocks.
    Sleep(2000);
    const ProcessFigures stalled = HostFigures();
    EXPECT_FALSE(sent.load()) << "100 MB cannot all be buffered on the way";
    // Then it reads everything; the bytes must be exactly the ones sent.
    std::string received = server.Receive(stream.size(), kWaitMs);
    sender.join();
    EXPECT_TRUE(sent.load());
    ASSERT_EQ(received.size(), stream.size());
    EXPECT_TRUE(received == stream) << "a byte was lost, changed or moved";
    if (before.known) {
        std::printf("kxhost resident: %ld KiB before, %ld KiB with the server stalled\n", before.residentKiB,
                    stalled.residentKiB);
    }
    if (before.known && kMemoryIsMeasurable) {
        EXPECT_LT(stalled.residentKiB - before.residentKiB, 16 * 1024)
            << "kxhost's memory grew while the server did not read (before " << before.residentKiB << " KiB)";
    }
}

TEST_F(HeavyFault, FifteenHundredSessionsWithDescriptorsPast1024) {
#if defined(_WIN32)
    GTEST_SKIP() << "the 32-bit host runs out of address space for session threads near 630 sessions";
#endif
    constexpr int kSessions = 1500;
    if (!RaiseDescriptorLimit(4 * kSessions + 200))
        GTEST_SKIP() << "cannot raise the descriptor limit";
    RawSocket upstream = RawSocket::Listen();
    ASSERT_TRUE(upstream.Valid());
    StartRelay(upstream.Port());
    std::vector<RawSocket> clients, servers;
    const std::string hello = Stream(100, 3);
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(RawSocket::Connect(m_nHostPort));
        ASSERT_TRUE(clients.back().Valid()) << "connection " << i;
        ASSERT_TRUE(clients.back().SendAll(hello));
        servers.push_back(upstream.Accept(kWaitMs));
        ASSERT_TRUE(servers.back().Valid()) << "session " << i << " did not reach the server";
        ASSERT_EQ(servers.back().Receive(hello.size(), kWaitMs), hello) << "session " << i;
    }
    const ProcessFigures figures = HostFigures();
    if (figures.known) {
        EXPECT_GT(figures.descriptors, 1024) << "the case is meant to pass descriptor 1024";
    }
    // Every session is still alive, the newest (descriptors past 1024) and the oldest alike.
    const std::string reply = Stream(64, 4);
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_TRUE(servers[i].SendAll(reply));
        ASSERT_EQ(clients[i].Receive(reply.size(), kWaitMs), reply) << "session " << i;
    }
    EXPECT_EQ(Quit(), 0);
    for (int i = 0; i < kSessions; ++i)
        EXPECT_TRUE(clients[i].WaitClosed(kWaitMs)) << "session " << i;
}

TEST_F(HeavyFault, ShortConnectionsGiveBackTheirDescriptorsAndMemory) {
    // 20,000 on Linux; Wine (which shows no figures here) sets up connections far slower.
#if defined(_WIN32)
    constexpr int kConnections = 2000;
#else
    constexpr int kConnections = 20000;
#endif
    RawSocket upstream = RawSocket::Listen();
    ASSERT_TRUE(upstream.Valid());
    StartRelay(upstream.Port());
    const std::string hello = Stream(100, 5);
    auto oneConnection = [&](int i) {
        RawSocket client = RawSocket::Connect(m_nHostPort);
        ASSERT_TRUE(client.Valid()) << "connection " << i;
        ASSERT_TRUE(client.SendAll(hello));
        RawSocket server = upstream.Accept(kWaitMs);
        ASSERT_TRUE(server.Valid()) << "connection " << i;
        ASSERT_EQ(server.Receive(hello.size(), kWaitMs), hello) << "connection " << i;
        client.Close();
        ASSERT_TRUE(server.WaitClosed(kWaitMs)) << "connection " << i;
    };
    // A first round brings the allocator and the thread stacks to their working size.
    for (int i = 0; i < 200 && !HasFatalFailure(); ++i)
        oneConnection(i);
    const ProcessFigures start = HostFigures();
    for (int i = 0; i < kConnections && !HasFatalFailure(); ++i)
        oneConnection(i);
    ASSERT_FALSE(HasFatalFailure());
    if (!start.known)
        return;
    // The last sessions may still be ending: the descriptors come back within a few seconds.
    ProcessFigures end = HostFigures();
    for (int i = 0; i < 100 && end.descriptors != start.descriptors; ++i) {
        Sleep(50);
        end = HostFigures();
    }
    std::printf("kxhost after %d connections: %ld descriptors (%ld before), %ld KiB resident (%ld KiB before)\n",
                kConnections, end.descriptors, start.descriptors, end.residentKiB, start.residentKiB);
    EXPECT_EQ(end.descriptors, start.descriptors);
    if (kMemoryIsMeasurable) {
        EXPECT_LT(end.residentKiB - start.residentKiB, 8 * 1024)
            << "resident memory " << start.residentKiB << " KiB before, " << end.residentKiB << " KiB after";
    }
}

#if !defined(_WIN32)
// A memory control group of the test's own beside this process's: v1's memory hierarchy where it
// is mounted, else v2 (which lets a child group have the controller only where the parent hands
// it down). Removed when the object goes.
class TestCgroup {
public:
    ~TestCgroup() {
        if (!m_strPath.empty())
            ::rmdir(m_strPath.c_str());
    }
    bool Make(uint64_t limitBytes, std::string& reason) {
        std::ifstream self("/proc/self/cgroup");
        std::string v1, v2;
        for (std::string line; std::getline(self, line);) {
            if (line.rfind("0::", 0) == 0)
                v2 = line.substr(3);
            else if (std::regex_search(line, std::regex("^[0-9]+:([a-z_,]*,)?memory(,[a-z_,]*)?:")))
                v1 = line.substr(line.find(':', line.find(':') + 1) + 1);
        }
        const std::string name = "/kx-fault-" + std::to_string(getpid());
        struct Layout {
            std::string group, limit, events;
        };
        std::vector<Layout> layouts;
        if (!v1.empty() && std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes"))
            layouts.push_back({"/sys/fs/cgroup/memory" + v1, "memory.limit_in_bytes", "memory.oom_control"});
        if (!v2.empty())
            layouts.push_back({"/sys/fs/cgroup" + v2, "memory.max", "memory.events"});
        for (const Layout& layout : layouts) {
            const std::string path = layout.group + name;
            if (::mkdir(path.c_str(), 0755) != 0)
                continue;
            std::ofstream limit(path + "/" + layout.limit);
            limit << limitBytes << std::flush;
            if (limit && std::filesystem::exists(path + "/cgroup.procs")) {
                m_strPath = path;
                m_strEvents = path + "/" + layout.events;
                return true;
            }
            ::rmdir(path.c_str());
        }
        reason = "no memory control group can be made here (v1 memory hierarchy or v2 with the controller)";
        return false;
    }
    // A launcher for StartHost: a shell that joins the group, then runs its arguments.
    std::vector<std::string> Launcher() const {
        return {"/bin/sh", "-c", "echo $$ > '" + m_strPath + "/cgroup.procs' && exec \"$@\"", "sh"};
    }
    // How often the kernel killed a process of the group for its memory.
    long OomKills() const {
        std::ifstream in(m_strEvents);
        for (std::string key; in >> key;) {
            long value = 0;
            in >> value;
            if (key == "oom_kill")
                return value;
        }
        return 0;
    }

private:
    std::string m_strPath;
    std::string m_strEvents;
};
#endif

class LimitedHost : public HeavyFault {
protected:
    static constexpr int kClients = 2000;

    // kxhost --help through the same launcher: the derived figure and the text naming its limit.
    uint32_t DerivedSessions(std::string& how) {
        std::vector<std::string> args = m_launcher;
        args.push_back(ChildProcess::NativePath(KX_E2E_KXHOST));
        args.push_back("--help");
        ChildProcess help;
        if (!help.Start(args, Path("help.txt"), Path("help-err.txt")) || help.Wait(kWaitMs) != 0)
            return 0;
        std::smatch m;
        const std::string text = std::regex_replace(ReadFile(Path("help.txt")), std::regex("\\s+"), " ");
        if (!std::regex_search(text, m, std::regex(R"(default here: (\d+), from the ([^;]*))")))
            return 0;
        how = m[2];
        return static_cast<uint32_t>(std::stoul(m[1]));
    }

    // 2,000 clients, one after the other, each sending its first bytes: the first ones are served
    // (their bytes reach the server), the rest closed at once; every served session still relays
    // both ways and kxhost quits cleanly. Returns the sessions served.
    size_t ServeUntilRefused(uint32_t derived) {
        RawSocket upstream = RawSocket::Listen();
        EXPECT_TRUE(upstream.Valid());
        StartRelay(upstream.Port(), {"--quiet"});
        if (::testing::Test::HasFatalFailure())
            return 0;
        std::vector<RawSocket> clients, servers;
        const std::string hello = Stream(100, 7);
        size_t refused = 0;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(RawSocket::Connect(m_nHostPort));
            EXPECT_TRUE(clients.back().Valid() && clients.back().SendAll(hello)) << "client " << i;
            // Sessions never end here: once one was refused, so is every later one.
            bool served = false;
            for (int waited = 0; waited < kWaitMs && !served; waited += 20) {
                RawSocket server = upstream.Accept(refused == 0 ? 10 : 0);
                if (server.Valid()) {
                    EXPECT_EQ(server.Receive(hello.size(), kWaitMs), hello) << "session " << i;
                    servers.push_back(std::move(server));
                    served = true;
                } else if (clients.back().WaitClosed(10)) {
                    break;
                }
            }
            if (!served)
                ++refused;
            EXPECT_TRUE(served || servers.size() + 3 >= derived)
                << "client " << i << " refused with only " << servers.size() << " of " << derived << " sessions open";
            EXPECT_TRUE(!served || refused == 0) << "client " << i << " served after a refusal";
        }
        EXPECT_TRUE(m_host.Running()) << "kxhost died: " << HostStderr();
        const std::string reply = Stream(64, 8);
        for (size_t i = 0; i < servers.size(); ++i) {
            EXPECT_TRUE(servers[i].SendAll(reply));
            EXPECT_EQ(clients[i].Receive(reply.size(), kWaitMs), reply) << "session " << i;
        }
        EXPECT_EQ(Quit(), 0) << HostStderr();
        return servers.size();
    }
};

TEST_F(LimitedHost, UnderACgroupMemoryLimitKxhostRefusesSessionsInsteadOfBeingKilled) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "control groups are Linux's; a sanitizer's own memory would break the limit";
#else
    if (!RaiseDescriptorLimit(2 * kClients + 200))
        GTEST_SKIP() << "cannot raise the descriptor limit";
    TestCgroup group;
    std::string reason;
    if (!group.Make(24 << 20, reason))
        GTEST_SKIP() << reason;
    m_launcher = group.Launcher();
    std::string how;
    const uint32_t derived = DerivedSessions(how);
    ASSERT_GT(derived, 20u);
    ASSERT_LT(derived, static_cast<uint32_t>(kClients)) << how;
    EXPECT_NE(how.find("memory"), std::string::npos) << "--help names the memory limit: " << how;
    const size_t served = ServeUntilRefused(derived);
    EXPECT_NEAR(static_cast<double>(served), derived, 3) << "--help said " << derived << " (" << how << ")";
    EXPECT_EQ(group.OomKills(), 0);
#endif
}

TEST_F(LimitedHost, UnderAnAddressSpaceLimitKxhostServesTheSessionsItDerived) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ulimit -v is Linux's here; a sanitizer reserves terabytes of address space";
#else
    if (!RaiseDescriptorLimit(2 * kClients + 200))
        GTEST_SKIP() << "cannot raise the descriptor limit";
    // The descriptors allow every client: the address space alone binds.
    m_launcher = {"/bin/sh", "-c", "ulimit -n 12000 && ulimit -v 524288 && exec \"$@\"", "sh"};
    std::string how;
    const uint32_t derived = DerivedSessions(how);
    ASSERT_GT(derived, 100u) << "cannot run kxhost under the limits here";
    ASSERT_LT(derived, static_cast<uint32_t>(kClients)) << how;
    EXPECT_EQ(how.rfind("address-space limit 512 MiB", 0), 0u) << how;
    const size_t served = ServeUntilRefused(derived);
    EXPECT_NEAR(static_cast<double>(served), derived, 3) << "--help said " << derived << " (" << how << ")";
#endif
}

} // namespace
