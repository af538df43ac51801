#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "RelayTestSupport.h"

using namespace KxTest;

namespace {

class RelayTest : public ::testing::Test {
protected:
    RecordingHost host;
    RelayHandler handler{host};
    ConnectionInfo conn = {};
};

TEST_F(RelayTest, RelaysBothWaysAndEndsWhenTheInitiatorCloses) {
    Listener listener;
    conn.hostTag = 42;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    ASSERT_TRUE(SendAll(c.client, "hello server"));
    EXPECT_EQ(ReceiveBytes(c.server, 12), "hello server");
    ASSERT_TRUE(SendAll(c.server, "hello client"));
    EXPECT_EQ(ReceiveBytes(c.client, 12), "hello client");
    CloseSocket(c.client);
    EXPECT_TRUE(WaitPeerClosed(c.server)) << "the session closes the server side";
    c.Join();
    EXPECT_EQ(c.result.load(), 0);
    EXPECT_EQ(host.registered.load(), 1);
    EXPECT_EQ(host.lastTag.load(), 42u);
    EXPECT_EQ(host.released.load(), 1) << "the scan context goes back to the host";
}

// The relay reads 4096 bytes a select; with the stack's first window a fast client would be woken
// every few receives. The near end gets a fixed, larger buffer once the session runs.
TEST_F(RelayTest, TheClientsSocketGetsALargerStackReceiveBuffer) {
    Listener listener;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    ASSERT_TRUE(SendAll(c.client, "ping"));
    ASSERT_EQ(ReceiveBytes(c.server, 4), "ping"); // the session is past its set-up
    int size = 0;
    int length = sizeof size;
    ASSERT_EQ(getsockopt(c.sessionClient, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length), 0);
    EXPECT_GE(size, 256 * 1024);
    CloseSocket(c.client);
    c.Join();
}

TEST_F(RelayTest, EndsWhenTheResponderCloses) {
    Listener listener;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    ASSERT_TRUE(SendAll(c.server, "bye"));
    CloseSocket(c.server);
    EXPECT_EQ(ReceiveBytes(c.client, 3), "bye");
    EXPECT_TRUE(WaitPeerClosed(c.client));
    c.Join();
    EXPECT_EQ(c.result.load(), 0);
}

TEST_F(RelayTest, RefusedServerClosesTheClientQuietly) {
    sockaddr_in refused = RefusedAddress();
    SOCKET client, sessionSide;
    ASSERT_TRUE(MakePair(client, sessionSide));
    int r = handler.Main(sessionSide, reinterpret_cast<sockaddr*>(&refused), sizeof refused, &conn);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(host.Reports().empty()) << "-11 is not reported";
    EXPECT_EQ(host.registered.load(), 1) << "registered before connecting";
    EXPECT_TRUE(WaitPeerClosed(client));
    CloseSocket(client);
}

TEST_F(RelayTest, Ipv6Server) {
    if (!Ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback here";
    Listener listener(true);
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    ASSERT_TRUE(SendAll(c.client, "six"));
    EXPECT_EQ(ReceiveBytes(c.server, 3), "six");
    CloseSocket(c.client);
    c.Join();
    EXPECT_EQ(c.result.load(), 0);
}

TEST_F(RelayTest, SeveralMebibytesBothWaysAtOnceArriveIntact) {
    const size_t size = 6 * 1024 * 1024;
    std::string up(size, '\0'), down(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        up[i] = static_cast<char>((i * 7 + 3) & 0xff);
        down[i] = static_cast<char>((i * 13 + 5) & 0xff);
    }
    Listener listener;
    RelayedConnection c;
    ASSERT_TRUE(c.Start(handler, listener, conn));
    std::string gotUp, gotDown;
    std::thread w1([&] { SendAll(c.client, up); });
    std::thread w2([&] { SendAll(c.server, down); });
    std::thread r1([&] { gotUp = ReceiveBytes(c.server, size, 20000); });
    gotDown = ReceiveBytes(c.client, size, 20000);
    r1.join();
    w1.join();
    w2.join();
    EXPECT_TRUE(gotUp == up) << "client to server: " << gotUp.size() << " bytes";
    EXPECT_TRUE(gotDown == down) << "server to client: " << gotDown.size() << " bytes";
    CloseSocket(c.client);
    c.Join();
}

TEST_F(RelayTest, CloseSessionTwiceClosesOnce) {
    CBufferedSession session;
    ASSERT_TRUE(session.Init(&handler, &conn));
    SOCKET a, b, c, d;
    ASSERT_TRUE(MakePair(a, b));
    ASSERT_TRUE(MakePair(c, d));
    std::thread t([&] { (void)session.Create(b, d); });
    session.CloseSession();
    session.CloseSession();
    t.join();
    EXPECT_TRUE(session.IsSessionClosed());
    EXPECT_TRUE(WaitPeerClosed(a));
    EXPECT_TRUE(WaitPeerClosed(c));
    CloseSocket(a);
    CloseSocket(c);
}

TEST_F(RelayTest, DestroyingAnUnstartedSessionReleasesItsScanContext) {
    {
        CBufferedSession session;
        ASSERT_TRUE(session.Init(&handler, &conn));
    }
    EXPECT_EQ(host.released.load(), 1);
}

TEST_F(RelayTest, NoScanContextFailsInitialisation) {
    host.table.createScanContext = [](uint32_t) -> ScanContext { return 0; };
    CBufferedSession session;
    EXPECT_FALSE(session.Init(&handler, &conn));
}

} // namespace
