// A connection of kxhost's own, come back to it, is told by both its ends; a client that shares
// its local port (Linux gives one port to connections with different destinations) is not.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KxPlatform.h"
#include "OwnUpstreams.h"

namespace {

struct Endpoint {
    sockaddr_storage address{};
    int length = sizeof(sockaddr_storage);
};

class OwnUpstreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override {
        for (SOCKET s : m_sockets)
            closesocket(s);
        WSACleanup();
    }

    SOCKET Socket() {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        m_sockets.push_back(s);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        return s;
    }
    // A loopback listener and its address.
    SOCKET Listener(sockaddr_in& address) {
        SOCKET s = Socket();
        address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(listen(s, 4), 0);
        return s;
    }
    // The accepted end's peer and local address: what kxhost sees of a client.
    static void Ends(SOCKET accepted, Endpoint& peer, Endpoint& local) {
        EXPECT_EQ(getpeername(accepted, reinterpret_cast<sockaddr*>(&peer.address), &peer.length), 0);
        EXPECT_EQ(getsockname(accepted, reinterpret_cast<sockaddr*>(&local.address), &local.length), 0);
    }
    bool Contains(OwnUpstreams& own, const Endpoint& peer, const Endpoint& destination) {
        return own.Contains(reinterpret_cast<const sockaddr*>(&peer.address), peer.length,
                            reinterpret_cast<const sockaddr*>(&destination.address), destination.length);
    }

    std::vector<SOCKET> m_sockets;
};

TEST_F(OwnUpstreamsTest, KnowsItsConnectionByBothEndsNotByItsPortAlone) {
    sockaddr_in server;
    sockaddr_in host;
    SOCKET serverListener = Listener(server);
    SOCKET hostListener = Listener(host);
    // kxhost's connection to the server, registered before it connects. Its port is bound first:
    // a port a connect chose may be shared with another socket meanwhile, which a later bind
    // could not share.
    SOCKET upstream = Socket();
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(upstream, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    OwnUpstreams own;
    own.Add(1, upstream);
    ASSERT_EQ(connect(upstream, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    SOCKET cameBack = accept(serverListener, nullptr, nullptr);
    m_sockets.push_back(cameBack);
    Endpoint peer, destination;
    Ends(cameBack, peer, destination);
    EXPECT_TRUE(Contains(own, peer, destination)) << "the upstream connection, seen from its other end";

#ifndef _WIN32
    // A client on the same local port, headed for kxhost: a connection of its own.
    sockaddr_in shared;
    int length = sizeof shared;
    ASSERT_EQ(getsockname(upstream, reinterpret_cast<sockaddr*>(&shared), &length), 0);
    SOCKET client = Socket();
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&shared), sizeof shared), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&host), sizeof host), 0);
    SOCKET accepted = accept(hostListener, nullptr, nullptr);
    m_sockets.push_back(accepted);
    Endpoint clientPeer, clientDestination;
    Ends(accepted, clientPeer, clientDestination);
    ASSERT_EQ(memcmp(&clientPeer.address, &peer.address, sizeof(sockaddr_in)), 0) << "the same source";
    EXPECT_FALSE(Contains(own, clientPeer, clientDestination));
#else
    (void)hostListener;
#endif

    own.Remove(1);
    EXPECT_FALSE(Contains(own, peer, destination)) << "let go of";
}

TEST_F(OwnUpstreamsTest, AnIpv4AddressMappedIntoIpv6IsTheIpv4One) {
    sockaddr_in server;
    SOCKET serverListener = Listener(server);
    SOCKET upstream = Socket();
    OwnUpstreams own;
    own.Add(7, upstream);
    ASSERT_EQ(connect(upstream, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    SOCKET cameBack = accept(serverListener, nullptr, nullptr);
    m_sockets.push_back(cameBack);
    Endpoint peer, destination;
    Ends(cameBack, peer, destination);
    auto mapped = [](const Endpoint& v4) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(v4.address);
        Endpoint e;
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(e.address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = in.sin_port;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&in6.sin6_addr);
        bytes[10] = bytes[11] = 0xff;
        memcpy(bytes + 12, &in.sin_addr, 4);
        e.length = sizeof in6;
        return e;
    };
    EXPECT_TRUE(Contains(own, mapped(peer), mapped(destination)));
    // A connection still unknown: a handle that never connected matches nothing.
    own.Add(7, Socket());
    EXPECT_FALSE(Contains(own, peer, destination));
}

} // namespace
