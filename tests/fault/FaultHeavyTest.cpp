// The bounded heavy fault cases (label fault_heavy; each well under a minute on a 2-core machine):
// a server that stops reading under 100 MB, 1,500 concurrent sessions with descriptors past 1024,
// and 20,000 short connections that must give back every descriptor and the memory they used.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "FaultSupport.h"

#if !defined(_WIN32)
#include <sys/resource.h>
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

} // namespace
