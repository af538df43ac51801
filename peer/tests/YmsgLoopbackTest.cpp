#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "YmsgBuilders.h"
#include "YmsgClient.h"
#include "YmsgServer.h"

using namespace ymsgpeer;
using std::chrono::milliseconds;

namespace {

const milliseconds kWait(5000);

class LoopbackTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string error;
        server.SetEcho(true);
        if (!server.Start(GetParam(), 0, &error)) {
            if (std::string(GetParam()) == "::1")
                GTEST_SKIP() << "no IPv6 loopback here: " << error;
            FAIL() << "cannot listen on " << GetParam() << ": " << error;
        }
        ASSERT_NE(0, server.Port());
    }

    void Connect(YmsgClient& c) {
        std::string error;
        ASSERT_TRUE(c.Connect(GetParam(), server.Port(), &error)) << error;
    }

    YmsgServer server;
};

} // namespace

TEST_P(LoopbackTest, MessageIsRecordedAndEchoed) {
    YmsgClient client;
    Connect(client);
    YmsgPacket msg = MakeMessage("alice", "bob", "hello");
    ASSERT_TRUE(client.SendPacket(msg));
    ASSERT_TRUE(server.WaitForPackets(0, 1, kWait));
    EXPECT_EQ(msg.Encode(), server.Received(0));
    ASSERT_TRUE(client.WaitForPackets(1, kWait));
    YmsgPacket echo = client.Packets()[0];
    EXPECT_EQ(6, echo.service);
    EXPECT_EQ("hello", echo.Get(14));
    EXPECT_EQ("bob", echo.Get(4));
    EXPECT_EQ("alice", echo.Get(5));
}

TEST_P(LoopbackTest, SplitSendArrivesWholeAndFramesTheSame) {
    YmsgClient client;
    Connect(client);
    std::string bytes = MakeMessage("alice", "bob", "one").Encode() + MakeTyping("alice", "bob", true).Encode() +
                        MakeMessage("alice", "bob", "two").Encode();
    // Cuts inside the signature, the header, a separator and at a packet boundary.
    ASSERT_TRUE(client.SendSplit(bytes, {2, 11, 22, 59, 60, 100}, milliseconds(20)));
    ASSERT_TRUE(server.WaitForPackets(0, 3, kWait));
    EXPECT_EQ(bytes, server.Received(0));
    std::vector<YmsgPacket> got = server.Packets(0);
    EXPECT_EQ(6, got[0].service);
    EXPECT_EQ(75, got[1].service);
    EXPECT_EQ("two", got[2].Get(14));
    // Only the two type-6 packets are echoed.
    ASSERT_TRUE(client.WaitForPackets(2, kWait));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(2u, client.PacketCount());
}

TEST_P(LoopbackTest, ConnectionsAreKeptApart) {
    YmsgClient a, b;
    Connect(a);
    ASSERT_TRUE(server.WaitForConnections(1, kWait));
    Connect(b);
    ASSERT_TRUE(server.WaitForConnections(2, kWait));
    ASSERT_TRUE(b.SendPacket(MakeMessage("carol", "dave", "from b")));
    ASSERT_TRUE(a.Send("junk" + MakeMessage("alice", "bob", "from a").Encode()));
    ASSERT_TRUE(server.WaitForPackets(2, kWait));
    EXPECT_EQ("from a", server.Packets(0).at(0).Get(14));
    EXPECT_EQ(4u, server.GarbageBytes(0));
    EXPECT_EQ("from b", server.Packets(1).at(0).Get(14));
    EXPECT_EQ(0u, server.GarbageBytes(1));
    ASSERT_TRUE(a.WaitForPackets(1, kWait));
    ASSERT_TRUE(b.WaitForPackets(1, kWait));
    EXPECT_EQ("from a", a.Packets()[0].Get(14));
    EXPECT_EQ("from b", b.Packets()[0].Get(14));
}

TEST_P(LoopbackTest, ScriptedPacketsAndResponderReachTheClient) {
    server.Stop();
    YmsgServer scripted;
    scripted.SetResponder([](size_t, const YmsgPacket& p) {
        std::vector<YmsgPacket> out;
        if (p.service == kServiceAuth)
            out.push_back(YmsgPacket(kServiceAuth, 1).Add(1, p.Get(1)).Add(94, "challenge"));
        return out;
    });
    std::string error;
    ASSERT_TRUE(scripted.Start(GetParam(), 0, &error)) << error;
    YmsgClient client;
    ASSERT_TRUE(client.Connect(GetParam(), scripted.Port(), &error)) << error;
    ASSERT_TRUE(client.SendPacket(MakeAuth("alice")));
    ASSERT_TRUE(client.WaitForPackets(1, kWait));
    EXPECT_EQ("challenge", client.Packets()[0].Get(94));

    ASSERT_TRUE(scripted.SendPacket(0, MakeServerMessage("bob", "alice", "pushed")));
    ASSERT_TRUE(client.WaitForPackets(2, kWait));
    EXPECT_EQ("pushed", client.Packets()[1].Get(14));
    EXPECT_FALSE(scripted.SendPacket(7, MakeVerify())); // no such connection
}

TEST_P(LoopbackTest, ClosingEitherSideIsSeenByTheOther) {
    YmsgClient client;
    Connect(client);
    ASSERT_TRUE(server.WaitForConnections(1, kWait));
    server.CloseConnection(0);
    EXPECT_TRUE(server.IsClosed(0));
    EXPECT_TRUE(client.WaitForClose(kWait));
    EXPECT_FALSE(server.Send(0, "x"));

    YmsgClient second;
    Connect(second);
    ASSERT_TRUE(server.WaitForConnections(2, kWait));
    ASSERT_TRUE(second.SendPacket(MakeMessage("a", "b", "bye")));
    second.ShutdownSend();
    // The echo still comes back after the client stopped sending, then the server closes.
    ASSERT_TRUE(second.WaitForPackets(1, kWait));
    EXPECT_TRUE(server.WaitForClose(1, kWait));
    EXPECT_TRUE(second.WaitForClose(kWait));
}

TEST_P(LoopbackTest, StopEndsClientsAndTimedWaitsFail) {
    YmsgClient client;
    Connect(client);
    EXPECT_FALSE(server.WaitForPackets(1, milliseconds(50)));
    EXPECT_FALSE(client.WaitForPackets(1, milliseconds(50)));
    server.Stop();
    EXPECT_TRUE(client.WaitForClose(kWait));
    YmsgClient late;
    EXPECT_FALSE(late.Connect(GetParam(), server.Port()));
}

TEST_P(LoopbackTest, WithoutHistoryOnlyCountsButStillAnswers) {
    server.Stop();
    YmsgServer counting;
    counting.SetEcho(true);
    counting.SetKeepHistory(false);
    std::string error;
    ASSERT_TRUE(counting.Start(GetParam(), 0, &error)) << error;
    YmsgClient client;
    client.SetKeepHistory(false);
    ASSERT_TRUE(client.Connect(GetParam(), counting.Port(), &error)) << error;
    std::string bytes;
    for (int i = 0; i < 50; ++i)
        bytes += MakeMessage("alice", "bob", "n" + std::to_string(i)).Encode();
    ASSERT_TRUE(client.Send(bytes));
    ASSERT_TRUE(counting.WaitForPackets(50, kWait));
    ASSERT_TRUE(client.WaitForPackets(50, kWait));
    EXPECT_EQ(bytes.size(), counting.ByteCount());
    EXPECT_TRUE(counting.Received(0).empty());
    EXPECT_TRUE(counting.Packets(0).empty());
    EXPECT_TRUE(counting.AllPackets().empty());
    EXPECT_TRUE(client.Packets().empty());
    EXPECT_EQ(50u, client.PacketCount());
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "::1" ? "IPv6" : "IPv4";
                         });

TEST(PeerAddress, SplitAndJoin) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:5050", true, "127.0.0.1", 5050},
        {"[::1]:0", true, "::1", 0},
        {"localhost:65535", true, "localhost", 65535},
        {"::1:80", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":80", false, "", 0},
        {"[::1]80", false, "", 0},
        {"host:8x", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        uint16_t port = 1;
        ASSERT_EQ(c.ok, SplitHostPort(c.text, &host, &port));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.text, JoinHostPort(host, port));
    }
}
