// Closing all sessions through the module's exports while some of them are blocked sending to a
// server that stopped reading: every KxphMain returns and every socket is closed.
#include <gtest/gtest.h>

#include <future>

#include "ModuleRig.h"

using namespace std::chrono_literals;

namespace {

struct Case {
    const char* name;
    bool exit; // KxphExit rather than KxphDisconnectAllSessions
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Shutdown : public ::testing::TestWithParam<Case> {};

TEST_P(Shutdown, WakesSessionsBlockedSendingToAPeerThatStoppedReading) {
    ModuleRig rig;
    std::string error;
    ASSERT_TRUE(rig.Load(error)) << error;
    SessionFarm farm(rig);
    ASSERT_TRUE(farm.Start(error)) << error;
    ASSERT_TRUE(farm.Open(8, error)) << error;
    for (size_t i = 0; i < 4; ++i) ASSERT_GT(farm.Block(i), 0u);

    auto closing = std::async(std::launch::async, [&] { return GetParam().exit ? rig.exit() : rig.disconnectAll(); });
    const bool returned = closing.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a session blocked in send was not woken";
    if (!returned) farm.CloseServerSide(); // the blocked sends fail, the call can return
    EXPECT_EQ(closing.get(), 0);
    rig.exited = GetParam().exit;
    ASSERT_TRUE(farm.WaitAllReturned(10s));
    for (int r : farm.Results()) EXPECT_EQ(r, 0);
    EXPECT_TRUE(farm.AllPeersClosed(10s)) << "both ends of every session are closed";
}

INSTANTIATE_TEST_SUITE_P(Exports, Shutdown, ::testing::Values(Case{"DisconnectAll", false}, Case{"Exit", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
