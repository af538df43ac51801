#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "BufferedSocket.h"
#include "KxTestSockets.h"

using namespace KxTest;

namespace {

// A buffered socket attached to one end of a loopback pair; peer is the other end.
class BufferedSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        SOCKET mine;
        ASSERT_TRUE(MakePair(mine, peer));
        ASSERT_EQ(socket.Attach(mine, 64), KX_SOCKET_OK);
    }
    void TearDown() override { CloseSocket(peer); }

    CBufferedSocket socket;
    SOCKET peer = INVALID_SOCKET;
};

TEST(BufferedSocketUnattached, ClosedObjectRefusesWithoutTouchingTheSocket) {
    CBufferedSocket s;
    EXPECT_TRUE(s.IsClosed());
    EXPECT_EQ(s.ReceiveBuffer(), KX_SOCKET_CLOSED);
    EXPECT_EQ(s.Send("x", 1), KX_SOCKET_CLOSED);
    EXPECT_EQ(s.GetResultText(KX_SOCKET_CLOSED), "Closed by peer");
    EXPECT_EQ(s.Close(), KX_SOCKET_OK);
    EXPECT_EQ(s.GetPeerAddressText(), "");
}

TEST(BufferedSocketUnattached, BufferAllocationRules) {
    CBufferedSocket s;
    EXPECT_EQ(s.AllocateReceiveBuffer(16), KX_SOCKET_OK);
    EXPECT_EQ(s.AllocateReceiveBuffer(32), KX_SOCKET_ALREADY_ALLOCATED);
    EXPECT_EQ(s.AllocateSendBuffer(16), KX_SOCKET_OK);
    EXPECT_EQ(s.AllocateSendBuffer(16), KX_SOCKET_ALREADY_ALLOCATED);
    SOCKET a, b;
    ASSERT_TRUE(MakePair(a, b));
    EXPECT_EQ(s.Attach(a, 4096), KX_SOCKET_OK); // keeps the 16-byte buffer
    ASSERT_TRUE(SendAll(b, std::string(40, 'z')));
    Sleep(50);
    EXPECT_EQ(s.ReceiveBuffer(), KX_SOCKET_OK);
    EXPECT_EQ(s.GetDataSize(), 16u);
    CloseSocket(b);
}

TEST(BufferedSocketUnattached, ResultTexts) {
    CBufferedSocket s;
    struct {
        KxSocketResult code;
        const char* text;
    } cases[] = {{KX_SOCKET_OK, "Successful"},
                 {KX_SOCKET_CLOSED, "Closed by peer"},
                 {KX_SOCKET_ERROR, " failed (error=0)"}, // no failure recorded yet: empty name, error 0
                 {KX_SOCKET_NO_MEMORY, "Out of memory"},
                 {KX_SOCKET_ALREADY_ALLOCATED, "CBufferedSocket failed (code=-6)"},
                 // Another layer's number is no socket result: it reads as a number.
                 {static_cast<KxSocketResult>(KX_ERR_CONNECTION), "CBufferedSocket failed (code=-11)"}};
    for (const auto& c : cases)
        EXPECT_EQ(s.GetResultText(c.code), c.text) << c.code;
}

TEST_F(BufferedSocketTest, PeerCloseLeavesUnreadBytesReadable) {
    ASSERT_TRUE(SendAll(peer, "hello"));
    CloseSocket(peer);
    Sleep(50);
    ASSERT_EQ(socket.ReceiveBuffer(), KX_SOCKET_OK);
    EXPECT_EQ(socket.GetDataSize(), 5u);
    EXPECT_EQ(socket.ReceiveBuffer(), KX_SOCKET_CLOSED); // the orderly close
    EXPECT_TRUE(socket.IsClosed());
    char out[8] = {};
    uint32_t copied = 0;
    EXPECT_EQ(socket.ReceiveData(out, 5, &copied), KX_SOCKET_OK);
    EXPECT_EQ(copied, 5u);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(socket.ReceiveData(out, 1, &copied), KX_SOCKET_CLOSED);
    EXPECT_EQ(copied, 0u);
}

TEST_F(BufferedSocketTest, ForwardToStopsQuietlyWhenTheSourceCloses) {
    SOCKET a, b;
    ASSERT_TRUE(MakePair(a, b));
    CBufferedSocket destination;
    ASSERT_EQ(destination.Attach(a, 64), KX_SOCKET_OK);
    ASSERT_TRUE(SendAll(peer, "abc"));
    CloseSocket(peer);
    EXPECT_EQ(socket.ForwardTo(destination, 100), KX_SOCKET_OK);
    EXPECT_EQ(ReceiveBytes(b, 3), "abc");
    CloseSocket(b);
}

TEST_F(BufferedSocketTest, ForwardToClosedDestinationCopiesItsError) {
    CBufferedSocket destination; // closed since construction
    ASSERT_TRUE(SendAll(peer, "abc"));
    EXPECT_EQ(socket.ForwardTo(destination, 3), KX_SOCKET_ERROR);
    EXPECT_EQ(socket.GetErrorCode(), destination.GetErrorCode());
    EXPECT_EQ(socket.GetFailedOperation(), destination.GetFailedOperation());
}

TEST_F(BufferedSocketTest, SendBufferedOfExactlyTheCapacityWaitsForFlush) {
    CBufferedSocket sender;
    SOCKET a, b;
    ASSERT_TRUE(MakePair(a, b));
    ASSERT_EQ(sender.AllocateSendBuffer(8), KX_SOCKET_OK);
    ASSERT_EQ(sender.Attach(a, 64), KX_SOCKET_OK);
    EXPECT_EQ(sender.Send("12345678", 8), KX_SOCKET_OK);
    EXPECT_EQ(ReceiveBytes(b, 8, 200), "") << "nothing goes out before the flush";
    EXPECT_EQ(sender.Send("9", 1), KX_SOCKET_OK); // a full buffer is sent when more bytes come
    EXPECT_EQ(ReceiveBytes(b, 8), "12345678");
    EXPECT_EQ(sender.Flush(), KX_SOCKET_OK);
    EXPECT_EQ(ReceiveBytes(b, 1), "9");
    CloseSocket(b);
}

TEST_F(BufferedSocketTest, AWakeupThatEndsNoWaitOfThisSocketDoesNotFailASend) {
    // The owner's own close of the session's other socket signals the shared wakeup; a send that
    // must then wait for a slow reader (a flush of held bytes) goes on waiting.
    KxWakeup wakeup;
    socket.SetWakeup(&wakeup);
    wakeup.Signal();
    const std::string bytes(16 * 1024 * 1024, 'w');
    std::string got;
    std::thread reader([&] { got = ReceiveBytes(peer, bytes.size(), 10000); });
    EXPECT_EQ(socket.SendRaw(bytes.data(), static_cast<uint32_t>(bytes.size())), KX_SOCKET_OK)
        << socket.GetResultText(KX_SOCKET_ERROR);
    reader.join();
    EXPECT_TRUE(got == bytes) << got.size();
    socket.SetWakeup(nullptr);
}

TEST_F(BufferedSocketTest, CloseTwiceSecondDoesNothing) {
    EXPECT_EQ(socket.Close(), KX_SOCKET_OK);
    EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(socket.Close(), KX_SOCKET_OK);
    EXPECT_TRUE(WaitPeerClosed(peer));
}

TEST_F(BufferedSocketTest, ResetByPeer) {
    if (!AbortiveCloseResets())
        GTEST_SKIP() << "this system's close with SO_LINGER 0 sends no reset";
    // The peer closes with a reset: the next receive fails with the reset's error number.
    ResetSocket(peer);
    Sleep(50);
    const KxSocketResult r = socket.ReceiveBuffer();
    ASSERT_EQ(r, KX_SOCKET_ERROR);
    EXPECT_EQ(socket.GetFailedOperation(), "::recv");
    EXPECT_EQ(socket.GetErrorCode(), 10054);
    EXPECT_EQ(socket.GetResultText(r), "Reset by peer");
}

TEST_F(BufferedSocketTest, CloseWithResetResetsThePeer) {
    if (!AbortiveCloseResets())
        GTEST_SKIP() << "this system's close with SO_LINGER 0 sends no reset";
    EXPECT_EQ(socket.CloseWithReset(), KX_SOCKET_OK);
    char c;
    Sleep(50);
    int r = ::recv(peer, &c, 1, 0);
    EXPECT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), 10054);
}

TEST_F(BufferedSocketTest, FullReceiveBufferIsRefused) {
    ASSERT_TRUE(SendAll(peer, std::string(64, 'q')));
    Sleep(50);
    ASSERT_EQ(socket.ReceiveBuffer(), KX_SOCKET_OK);
    ASSERT_EQ(socket.GetDataSize(), 64u);
    EXPECT_EQ(socket.ReceiveBuffer(), KX_SOCKET_ERROR);
}

TEST(BufferedSocketConnect, RefusedConnectRecordsAndClosesTheSocket) {
    CBufferedSocket s;
    sockaddr_in address = RefusedAddress();
    SOCKET raw = s.CreateSocket(reinterpret_cast<sockaddr*>(&address));
    ASSERT_NE(raw, INVALID_SOCKET);
    EXPECT_EQ(s.Connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address, 64), KX_SOCKET_ERROR);
    EXPECT_EQ(s.GetFailedOperation(), "::connect");
    EXPECT_EQ(s.GetErrorCode(), 10061);
    EXPECT_EQ(s.GetResultText(KX_SOCKET_ERROR), "::connect failed (error=10061)");
    EXPECT_TRUE(s.IsClosed());
}

TEST(BufferedSocketConnect, ConnectsAndAttaches) {
    Listener listener;
    CBufferedSocket s;
    SOCKET raw = s.CreateSocket(listener.Address());
    ASSERT_EQ(s.Connect(raw, listener.Address(), listener.AddressLength(), 64), KX_SOCKET_OK);
    EXPECT_FALSE(s.IsClosed());
    SOCKET accepted = listener.Accept();
    EXPECT_EQ(s.GetPeerAddressText(), "127.0.0.1:" + std::to_string(listener.Port()));
    EXPECT_EQ(s.Send("ping", 4), KX_SOCKET_OK);
    EXPECT_EQ(ReceiveBytes(accepted, 4), "ping");
    CloseSocket(accepted);
}

} // namespace
