// kxhost with the module between a client and a server of the test that misbehave on purpose:
// refused, closed or reset half-way, silent. Whatever happens on one side ends the relay on the
// other (a close ends the relay, no half-close is kept open) and kxhost stays healthy.
#include <gtest/gtest.h>

#include "FaultSupport.h"

namespace {

enum class Upstream { Refuses, ClosesMidStream, ResetsMidStream, NeverAnswers, Answers };
enum class Client { Stays, ClosesMidStream, ResetsMidStream };

struct StreamCase {
    const char* name;
    Upstream upstream;
    Client client;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase kCases[] = {
    {"UpstreamRefused", Upstream::Refuses, Client::Stays},
    {"UpstreamClosesMidStream", Upstream::ClosesMidStream, Client::Stays},
    {"UpstreamResetsMidStream", Upstream::ResetsMidStream, Client::Stays},
    {"UpstreamAcceptsAndNeverAnswers", Upstream::NeverAnswers, Client::ClosesMidStream},
    {"ClientClosesMidStream", Upstream::Answers, Client::ClosesMidStream},
    {"ClientResetsMidStream", Upstream::Answers, Client::ResetsMidStream},
};

class StreamFault : public FaultFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamFault, EndsTheRelayOnTheOtherSideAndKxhostStaysHealthy) {
    const StreamCase& c = GetParam();
    RawSocket upstream = RawSocket::Listen();
    ASSERT_TRUE(upstream.Valid());
    uint16_t upstreamPort = upstream.Port();
    if (c.upstream == Upstream::Refuses)
        upstream.Close(); // the port is free again: refused
    StartRelay(upstreamPort);

    RawSocket client = RawSocket::Connect(m_nHostPort);
    ASSERT_TRUE(client.Valid());
    const std::string up = YmsgStream(3000, 1), down = YmsgStream(2000, 2);
    ASSERT_TRUE(client.SendAll(up));
    if (c.upstream == Upstream::Refuses) {
        EXPECT_TRUE(client.WaitClosed(kWaitMs)) << "a refused upstream closes the client";
    } else {
        RawSocket server = upstream.Accept(kWaitMs);
        ASSERT_TRUE(server.Valid()) << "kxhost did not connect upstream";
        EXPECT_EQ(server.Receive(up.size(), kWaitMs), up) << "every byte up to the fault arrives";
        if (c.upstream != Upstream::NeverAnswers) {
            ASSERT_TRUE(server.SendAll(down));
            EXPECT_EQ(client.Receive(down.size(), kWaitMs), down);
        }
        switch (c.upstream) {
        case Upstream::ClosesMidStream:
            server.Close();
            EXPECT_TRUE(client.WaitClosed(kWaitMs)) << "the server's close ends the client's side";
            break;
        case Upstream::ResetsMidStream:
            server.Reset();
            EXPECT_TRUE(client.WaitClosed(kWaitMs)) << "the server's reset ends the client's side";
            break;
        default:
            if (c.client == Client::ResetsMidStream)
                client.Reset();
            else
                client.Close();
            EXPECT_TRUE(server.WaitClosed(kWaitMs)) << "the client's end ends the server's side";
            break;
        }
    }
    ExpectHealthy(upstream.Valid() ? &upstream : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(FaultFixture, QuitEndsSessionsWhoseUpstreamNeverAnswers) {
    RawSocket upstream = RawSocket::Listen();
    ASSERT_TRUE(upstream.Valid());
    StartRelay(upstream.Port());
    std::vector<RawSocket> clients, servers;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(RawSocket::Connect(m_nHostPort));
        ASSERT_TRUE(clients.back().Valid());
        ASSERT_TRUE(clients.back().SendAll(Stream(100, i)));
        servers.push_back(upstream.Accept(kWaitMs));
        ASSERT_TRUE(servers.back().Valid());
    }
    EXPECT_EQ(Quit(), 0) << "quit closes every session through the module and exits";
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(clients[i].WaitClosed(kWaitMs));
        EXPECT_TRUE(servers[i].WaitClosed(kWaitMs));
    }
}

} // namespace
