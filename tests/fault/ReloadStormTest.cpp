// A block file rewritten in place, over and over, while reloads come in a storm and a client
// keeps sending a blocked word: a reload that catches the file empty or cut part-way keeps the
// rules in force, so the word never passes and no reload applies 0 words, unless the file says
// that an empty list is meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "FaultSupport.h"
#include "YmsgBuilders.h"

namespace {

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST_F(FaultFixture, ABlockFileRewrittenInPlaceDuringAReloadStormNeverLowersTheRules) {
    std::string words = "forbidden\n";
    for (int i = 0; i < 40; ++i)
        words += "other-word-" + std::to_string(i) + "\n";
    const std::string file = Path("blocklist.txt");
    WriteFile(file, words);
    ASSERT_NO_FATAL_FAILURE(StartHost({"--upstream", m_server.Endpoint(), "--block-file", file, "--quiet"}));

    // The writer truncates the file and writes it again in three pieces cut inside lines, as an
    // editor or a configuration push that rewrites in place does.
    std::atomic<bool> stop{false};
    std::atomic<unsigned> rewrites{0};
    std::thread writer([&] {
        while (!stop) {
            FILE* f = fopen(file.c_str(), "wb");
            if (f == nullptr)
                continue;
            setvbuf(f, nullptr, _IONBF, 0);
            const size_t third = words.size() / 3 + 1;
            for (size_t at = 0; at < words.size(); at += third)
                fwrite(words.data() + at, 1, std::min(third, words.size() - at), f);
            fclose(f);
            ++rewrites;
        }
    });
    auto client = Connect();
    ASSERT_TRUE(client);
    constexpr int kReloads = 200;
    for (int i = 0; i < kReloads; ++i) {
        Command("reload");
        ASSERT_TRUE(client->SendPacket(ymsgpeer::MakeMessage("alice", "bob", "a forbidden word " + std::to_string(i))));
        ASSERT_TRUE(client->SendPacket(ymsgpeer::MakeMessage("alice", "bob", "innocent " + std::to_string(i))));
        ASSERT_TRUE(m_server.WaitForPackets(0, i + 1, kWait)) << "message " << i;
    }
    stop = true;
    writer.join();
    for (const ymsgpeer::YmsgPacket& packet : m_server.Packets(0))
        EXPECT_EQ(packet.Get(14).find("forbidden"), std::string::npos) << "passed: " << packet.Get(14);

    // Every reload answered, either loaded or failed with the rules kept, none with 0 words; then
    // a list that says it is meant to be empty.
    std::string err;
    auto answered = [&err] { return Count(err, "kxhost: reloaded (") + Count(err, "kxhost: reload failed: "); };
    for (int waited = 0; waited < 10000 && (err = HostStderr(), answered()) < kReloads; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answered(), static_cast<size_t>(kReloads)) << err;
    EXPECT_EQ(Count(err, "reloaded (0 words"), 0u) << err;
    EXPECT_EQ(Count(err, "kxhost: reload failed: "), Count(err, "; the rules in force stay (41 words)")) << err;
    std::printf("%u rewrites, %zu of %d reloads caught the file mid-write and kept the rules\n", rewrites.load(),
                Count(err, "kxhost: reload failed: "), kReloads);
    WriteFile(file, "#empty\n");
    Command("reload");
    ASSERT_TRUE(WaitForHostOutput("reloaded (0 words)", true)) << HostStderr();
    ASSERT_TRUE(client->SendPacket(ymsgpeer::MakeMessage("alice", "bob", "forbidden no more")));
    ASSERT_TRUE(m_server.WaitForPackets(0, kReloads + 1, kWait));
    client->Close();
    EXPECT_EQ(Quit(), 0);
}

} // namespace
