// select in its Windows Sockets shape: the same cases run against our poll-based version on
// Linux and against the real one under Wine, so the two are held to one behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KxPlatform.h"

namespace {

class SelectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }

    void TearDown() override {
        for (SOCKET s : m_sockets)
            closesocket(s);
    }

    // A connected loopback pair; both ends are closed after the test.
    void Pair(SOCKET& a, SOCKET& b) {
        SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener, INVALID_SOCKET);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(a, INVALID_SOCKET);
        ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&address), length), 0);
        b = ::accept(listener, nullptr, nullptr);
        closesocket(listener);
        ASSERT_NE(b, INVALID_SOCKET);
        m_sockets.push_back(a);
        m_sockets.push_back(b);
    }

    static void Send(SOCKET s) { ASSERT_EQ(::send(s, "x", 1, 0), 1); }

    // Waits (bounded) until every socket in `ready` reports readable on its own.
    static void AwaitReadable(const std::vector<SOCKET>& ready) {
        for (SOCKET s : ready) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            timeval tv = {10, 0};
            ASSERT_EQ(::select(0, &set, nullptr, nullptr, &tv), 1);
        }
    }

    static std::vector<SOCKET> Members(const fd_set& set) {
        return std::vector<SOCKET>(set.fd_array, set.fd_array + set.fd_count);
    }

    std::vector<SOCKET> m_sockets;
};

// The sets come back holding exactly the ready sockets, in their order, at full capacity: every
// socket in all three sets at once, the readable ones scattered among the idle ones.
TEST_F(SelectTest, KeepsExactlyTheReadySocketsOfFullSets) {
    const u_int kCapacity = sizeof(fd_set::fd_array) / sizeof(SOCKET);
    const u_int kPairs = kCapacity / 2;
    std::vector<SOCKET> all, readable;
    for (u_int i = 0; i < kPairs; ++i) {
        SOCKET a, b;
        ASSERT_NO_FATAL_FAILURE(Pair(a, b));
        all.push_back(a);
        all.push_back(b);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (i % 5 == 1 || i == all.size() - 1) {
            ASSERT_NO_FATAL_FAILURE(Send(all[i ^ 1])); // its pair end writes, so all[i] is readable
            readable.push_back(all[i]);
        }
    }
    ASSERT_NO_FATAL_FAILURE(AwaitReadable(readable));

    fd_set reads, writes, excepts;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&excepts);
    for (SOCKET s : all) {
        FD_SET(s, &reads);
        FD_SET(s, &writes);
        FD_SET(s, &excepts);
    }
    ASSERT_EQ(reads.fd_count, kCapacity);
    timeval tv = {10, 0};
    // A socket counts once for each set it is reported in.
    EXPECT_EQ(::select(0, &reads, &writes, &excepts, &tv), static_cast<int>(readable.size() + all.size()));
    EXPECT_EQ(Members(reads), readable);
    EXPECT_EQ(Members(writes), all);
    EXPECT_EQ(excepts.fd_count, 0u);
}

TEST_F(SelectTest, TimeOutEmptiesTheSets) {
    SOCKET a, b;
    ASSERT_NO_FATAL_FAILURE(Pair(a, b));
    fd_set reads, excepts;
    FD_ZERO(&reads);
    FD_ZERO(&excepts);
    FD_SET(a, &reads);
    FD_SET(b, &reads);
    FD_SET(a, &excepts);
    timeval tv = {0, 20000};
    EXPECT_EQ(::select(0, &reads, nullptr, &excepts, &tv), 0);
    EXPECT_EQ(reads.fd_count, 0u);
    EXPECT_EQ(excepts.fd_count, 0u);
}

// A peer's close makes the socket readable (the recv then reports the end).
TEST_F(SelectTest, PeerCloseIsReadable) {
    SOCKET a, b;
    ASSERT_NO_FATAL_FAILURE(Pair(a, b));
    ASSERT_EQ(::shutdown(b, SD_SEND), 0);
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(a, &reads);
    timeval tv = {10, 0};
    ASSERT_EQ(::select(0, &reads, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(a, &reads));
    char byte;
    EXPECT_EQ(::recv(a, &byte, 1, 0), 0);
}

TEST_F(SelectTest, RefusesEmptySetsAndClosedHandles) {
    fd_set reads;
    FD_ZERO(&reads);
    timeval tv = {0, 1000};
    EXPECT_EQ(::select(0, &reads, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    SOCKET a, b;
    ASSERT_NO_FATAL_FAILURE(Pair(a, b));
    closesocket(b);
    m_sockets.pop_back();
    FD_SET(a, &reads);
    FD_SET(b, &reads);
    EXPECT_EQ(::select(0, &reads, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

} // namespace
