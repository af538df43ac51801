// kxhost's verdict file on a file system of a few pages that fills while messages are scanned and
// frees up again: every line in the file is whole and parses, the file ends with a line end, and
// the lines written and the verdicts reported lost add up to the messages scanned.
#include <gtest/gtest.h>

#include <regex>

#include "FaultSupport.h"
#include "TinyFilesystem.h"
#include "YmsgBuilders.h"

namespace {

TEST_F(FaultFixture, AVerdictFileOnADiskThatFillsMidRunKeepsEveryLineWhole) {
    KxTest::TinyFilesystem disk;
    std::string reason;
    if (!disk.Mount(Path("disk"), 64, reason))
        GTEST_SKIP() << reason;
    const std::string verdicts = disk.Folder() + "/v.jsonl";
    ASSERT_NO_FATAL_FAILURE(StartHost({"--upstream", m_server.Endpoint(), "--verdicts", verdicts}));
    auto client = Connect();
    ASSERT_TRUE(client);
    size_t sent = 0;
    // Recipients of changing length make lines of changing length: one meets the end of the space
    // part-way. A message reaches the server only after its verdict was written (or lost).
    auto send = [&](size_t count) {
        for (size_t i = 0; i < count; ++i, ++sent)
            if (!client->SendPacket(ymsgpeer::MakeMessage("alice", "bob" + std::string(sent % 23, 'b'),
                                                          "message " + std::to_string(sent))))
                return false;
        return m_server.WaitForPackets(0, sent, kWait);
    };
    ASSERT_TRUE(send(10));
    ASSERT_GT(disk.Fill(), 0u);
    ASSERT_TRUE(send(100));
    disk.Free();
    ASSERT_TRUE(send(10));
    client->Close();
    EXPECT_EQ(Quit(), 3) << "lost verdicts show in the exit code";

    std::smatch figures;
    const std::string out = HostStdout();
    ASSERT_TRUE(std::regex_search(out, figures, std::regex(R"((\d+) scanned, 0 blocked, (\d+) verdicts lost)"))) << out;
    const size_t scanned = std::stoul(figures[1]);
    const size_t lost = std::stoul(figures[2]);
    EXPECT_EQ(scanned, sent);
    EXPECT_GT(lost, 0u);

    const std::string text = ReadFile(verdicts);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the file ends in part of a line";
    std::vector<VerdictFile::Line> lines;
    std::string error;
    ASSERT_TRUE(VerdictFile::Parse(text, lines, error)) << error;
    EXPECT_EQ(lines.size() + lost, scanned);
    ASSERT_GE(lines.size(), 20u);
    // The messages after the space came back are all there, in order.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(lines[lines.size() - 10 + i].to, "bob" + std::string((sent - 10 + i) % 23, 'b'));
    const std::string err = HostStderr();
    EXPECT_NE(err.find("verdicts are being lost"), std::string::npos) << err;
#if defined(_WIN32)
    EXPECT_NE(err.find("(error 112)"), std::string::npos) << err; // ERROR_DISK_FULL, in the system's words
#else
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
#endif
    EXPECT_NE(err.find("verdicts are written again"), std::string::npos) << err;
}

} // namespace
