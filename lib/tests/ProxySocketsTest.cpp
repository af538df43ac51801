#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ProxySession.h"
#include "ProxySockets.h"
#include "SocketTestSupport.h"

using namespace KxTest;

namespace {

struct CountingListener : CProxySockets::IProxySocketsListener {
    explicit CountingListener(CProxySockets& s) : sockets(s) {}
    int OnLocalReceive() override {
        char buffer[64];
        ++local;
        return sockets.ReceiveFromLocal(buffer, sizeof buffer);
    }
    int OnRemoteReceive() override {
        char buffer[64];
        ++remote;
        return sockets.ReceiveFromRemote(buffer, sizeof buffer);
    }
    CProxySockets& sockets;
    std::atomic<int> local{0}, remote{0};
};

TEST(ProxySockets, LoopDispatchesAndEndsWhenAPeerCloses) {
    SOCKET localPeer, local, remotePeer, remote;
    ASSERT_TRUE(MakePair(localPeer, local));
    ASSERT_TRUE(MakePair(remotePeer, remote));
    CProxySockets pair(local, remote);
    CountingListener listener(pair);
    pair.SetListener(&listener);
    std::atomic<int> runResult(99);
    std::thread t([&] { runResult = pair.Run(); });
    ASSERT_TRUE(SendAll(localPeer, "a"));
    ASSERT_TRUE(SendAll(remotePeer, "b"));
    for (int i = 0; i < 200 && (listener.local == 0 || listener.remote == 0); ++i) Sleep(5);
    EXPECT_EQ(listener.local.load(), 1);
    EXPECT_EQ(listener.remote.load(), 1);
    CloseSocket(remotePeer);
    t.join();
    EXPECT_EQ(runResult.load(), 0);
    pair.CloseAll();
    pair.Close(CProxySockets::LOCAL); // already closed: nothing happens
    EXPECT_TRUE(WaitPeerClosed(localPeer));
    CloseSocket(localPeer);
}

TEST(ProxySockets, SameSocketTwiceIsWaitedOnOnce) {
    SOCKET peer, mine;
    ASSERT_TRUE(MakePair(peer, mine));
    CProxySockets pair(mine, mine);
    ASSERT_TRUE(SendAll(peer, "x"));
    CountingListener listener(pair);
    pair.SetListener(&listener);
    // One socket in the set, served once as the remote side (first); the local check that follows
    // finds nothing left to read and ends the loop.
    EXPECT_EQ(pair.WaitAndDispatch(), -1);
    EXPECT_EQ(listener.remote.load(), 1);
    EXPECT_EQ(listener.local.load(), 0);
    pair.Close(CProxySockets::LOCAL);
    CloseSocket(peer);
}

// The base session relays through the pair, 255 bytes per event at most.
class PairSession : public CProxySession {
public:
    bool PrepareSession() override { return true; }
};

TEST(ProxySession, BaseRelayAndCloseFromAnotherThread) {
    SOCKET clientApp, clientSide, serverApp, serverSide;
    ASSERT_TRUE(MakePair(clientApp, clientSide));
    ASSERT_TRUE(MakePair(serverApp, serverSide));
    PairSession session;
    std::atomic<int> result(99);
    std::thread t([&] { result = session.Create(clientSide, serverSide); });
    std::string text(1000, 'r');
    ASSERT_TRUE(SendAll(clientApp, text));
    EXPECT_EQ(ReceiveBytes(serverApp, text.size()), text);
    session.CloseSession(); // wakes the loop at once, not after its five-second time-out
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(WaitPeerClosed(clientApp));
    EXPECT_TRUE(WaitPeerClosed(serverApp));
    CloseSocket(clientApp);
    CloseSocket(serverApp);
}

TEST(ProxySession, RefusedServer) {
    SOCKET clientApp, clientSide;
    ASSERT_TRUE(MakePair(clientApp, clientSide));
    PairSession session;
    sockaddr_in refused = RefusedAddress();
    EXPECT_EQ(session.Create(clientSide, reinterpret_cast<sockaddr*>(&refused), sizeof refused), -11);
    session.CloseSession();
    EXPECT_TRUE(WaitPeerClosed(clientApp));
    CloseSocket(clientApp);
}

} // namespace
