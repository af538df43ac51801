#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ProxySession.h"
#include "ProxySockets.h"
#include "SilentServer.h"
#include "KxTestSockets.h"
#include "RecordingHost.h"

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
    for (int i = 0; i < 200 && (listener.local == 0 || listener.remote == 0); ++i)
        Sleep(5);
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
    EXPECT_EQ(session.Create(clientSide, reinterpret_cast<sockaddr*>(&refused), sizeof refused), KX_ERR_CONNECTION);
    session.CloseSession();
    EXPECT_TRUE(WaitPeerClosed(clientApp));
    CloseSocket(clientApp);
}

// A session with a host: registerSocket hands the host its outbound socket before it connects.
class HostedSession : public PairSession {
public:
    explicit HostedSession(RecordingHost& host) { m_pHostTable = host.Table(); }
};

// True while s names an open socket (no other thread of the test makes sockets meanwhile).
bool IsOpenSocket(SOCKET s) {
    int type = 0;
    int length = sizeof type;
    return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

TEST(ProxySession, CloseFromAnotherThreadEndsAConnectToAServerThatNeverAnswers) {
    auto silent = std::make_unique<SilentServer>();
    if (!silent->Ready())
        GTEST_SKIP() << "every handshake was answered; no silent server here";
    SOCKET clientApp, clientSide;
    ASSERT_TRUE(MakePair(clientApp, clientSide));
    RecordingHost host;
    HostedSession session(host);
    sockaddr_in address = silent->Address();
    auto result = std::async(std::launch::async, [&] {
        return session.Create(clientSide, reinterpret_cast<sockaddr*>(&address), sizeof address);
    });
    while (host.lastSocket == INVALID_SOCKET)
        Sleep(1);
    Sleep(200); // inside the connect by now
    session.CloseSession();
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the close must end the wait for the server";
    if (!ended)
        silent.reset(); // the listener's close refuses the handshake: the thread ends
    EXPECT_EQ(result.get(), KX_ERR_CONNECTION);
    EXPECT_TRUE(WaitPeerClosed(clientApp));
    CloseSocket(clientApp);
}

TEST(ProxySession, FailedConnectReleasesItsSocket) {
    SOCKET clientApp, clientSide;
    ASSERT_TRUE(MakePair(clientApp, clientSide));
    sockaddr_in refused = RefusedAddress();
    RecordingHost host;
    {
        HostedSession session(host);
        EXPECT_EQ(session.Create(clientSide, reinterpret_cast<sockaddr*>(&refused), sizeof refused), KX_ERR_CONNECTION);
        ASSERT_NE(host.lastSocket, INVALID_SOCKET);
        session.CloseSession();
    }
    EXPECT_FALSE(IsOpenSocket(host.lastSocket)) << "the outbound socket is released with the session";
    EXPECT_TRUE(WaitPeerClosed(clientApp));
    CloseSocket(clientApp);
}

TEST(ProxySession, ClosedBeforeCreateDoesNotStartAndClosesTheHandedSockets) {
    // A disconnect-all between registration and Create: nothing connects, nothing leaks.
    struct Case {
        bool pair;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair ? "two sockets" : "address");
        Listener server;
        ASSERT_TRUE(server.Ok());
        SOCKET clientApp, clientSide, serverApp = INVALID_SOCKET, serverSide = INVALID_SOCKET;
        ASSERT_TRUE(MakePair(clientApp, clientSide));
        if (c.pair) {
            ASSERT_TRUE(MakePair(serverApp, serverSide));
        }
        RecordingHost host;
        HostedSession session(host);
        session.CloseSession();
        auto result = std::async(std::launch::async, [&] {
            return c.pair ? session.Create(clientSide, serverSide)
                          : session.Create(clientSide, server.Address(), server.AddressLength());
        });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "a closed session must not start its relay";
            SOCKET accepted = server.Accept();
            CloseSocket(accepted); // ends the relay that should not run
            if (c.pair)
                CloseSocket(serverApp);
        }
        EXPECT_EQ(result.get(), KX_ERR_CONNECTION);
        EXPECT_EQ(host.lastSocket, INVALID_SOCKET) << "no outbound socket was made";
        EXPECT_TRUE(WaitPeerClosed(clientApp, 2000)) << "the handed client socket is closed";
        if (c.pair) {
            EXPECT_TRUE(WaitPeerClosed(serverApp, 2000)) << "the handed server socket is closed";
            CloseSocket(serverApp);
        }
        CloseSocket(clientApp);
    }
}

} // namespace
