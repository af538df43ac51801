// kxhost with the real module, run as a process of its own between YMSG peers of the test:
// what the policy blocks never reaches the server, everything else arrives byte for byte, the
// verdict file and the summary tell the truth, and the control commands reach every session.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "KxhostFixture.h"
#include "YmsgBuilders.h"

using namespace std::chrono_literals;
using namespace ymsgpeer;

namespace {

struct Message {
    const char* to;
    const char* text;
    const char* rule;   // null: the message passes
    size_t cleanLength; // length of the text the scanner sees; 0: the text's own length
};

struct PolicyCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Message> messages;
    const char* blockFile; // written to words.txt and named by --block-file when set
};

const PolicyCase kPolicyCases[] = {
    {"NoPolicyPassesEverything",
     {},
     {{"bob", "hello there", nullptr, 0}, {"bob", "a secret plan", nullptr, 0}},
     nullptr},
    {"WordIgnoresAsciiCase",
     {"--block", "secret"},
     {{"bob", "hello there", nullptr, 0},
      {"bob", "top SECRET plan", "word:secret", 0},
      {"bob", "Secretary meeting", "word:secret", 0},
      {"bob", "goodbye for now", nullptr, 0}},
     nullptr},
    // Font tags and bold codes are gone before the scan, so they cannot hide a word; nor is the
    // closing tag left in the text the scanner sees.
    {"WordHiddenByFormattingCodes",
     {"--block", "secret"},
     {{"bob", "<font face=\"Arial\">sec\x1b[1mret\x1b[x1m</font>", "word:secret", 6},
      {"bob", "\x1b[4mplain\x1b[x4m words", nullptr, 11}},
     nullptr},
    {"Recipient",
     {"--block-to", "mallory"},
     {{"bob", "lunch today?", nullptr, 0},
      {"mallory", "lunch tomorrow?", "to:mallory", 0},
      {"malloryx", "dinner maybe?", nullptr, 0}},
     nullptr},
    // A recipient is one however it is spelt in case or padded; invisible characters cannot split a word.
    {"RecipientIgnoresCaseAndBlanks",
     {"--block-to", "bob"},
     {{"BOB", "hello", "to:bob", 0},
      {" bob", "hello", "to:bob", 0},
      {"Bob\t", "hello", "to:bob", 0},
      {"bobby", "hello", nullptr, 0}},
     nullptr},
    {"WordSplitByInvisibleCharacters",
     {"--block", "secret"},
     {{"bob",
       "se\xc2\xad"
       "cr\xe2\x80\x8b"
       "et",
       "word:secret", 0},
      {"bob",
       "\xef\xbb\xbf"
       "SECRET",
       "word:secret", 0},
      {"bob", "se cret", nullptr, 0}},
     nullptr},
#ifndef _WIN32
    {"CardNumberPattern",
     {"--block-pattern", "\\b\\d{4}([ -]?\\d{4}){3}\\b"},
     {{"bob", "my card: 4111 1111 1111 1111", "re:\\b\\d{4}([ -]?\\d{4}){3}\\b", 0},
      {"bob", "call 555-1234 at 10", nullptr, 0}},
     "re:^[0-9]{16}$\n"},
#endif
    {"WordsFromFileAndCommandLine",
     {"--block", "zebra"},
     {{"bob", "alpha centauri", "word:alpha", 0},
      {"bob", "some ZEBRA crossing", "word:zebra", 0},
      {"bob", "a # comment is not a word", nullptr, 0}},
     "# comment\n\nalpha\n"},
};

// Names the case in test listings in place of a byte dump.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class KxhostPolicyTest : public KxhostFixture, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(KxhostPolicyTest, BlockedMessagesNeverReachTheServerAndTheRestArriveByteForByte) {
    const PolicyCase& c = GetParam();
    std::vector<std::string> args = RelayArgs();
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.blockFile) {
        WriteFile(Path("words.txt"), c.blockFile);
        args.push_back("--block-file");
        args.push_back(Path("words.txt"));
    }
    ASSERT_NO_FATAL_FAILURE(StartHost(args));
    auto client = Connect();
    ASSERT_TRUE(client);

    // The last message always passes: once it arrived, nothing sent before it can still come.
    std::vector<Message> messages = c.messages;
    messages.push_back({"zed", "end of the conversation", nullptr, 0});
    std::string expected;
    size_t blocked = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string bytes = MakeMessage("alice", messages[i].to, messages[i].text).Encode();
        ASSERT_TRUE(client->Send(bytes));
        // One scan at a time keeps the packets apart on the wire.
        ASSERT_EQ(WaitForVerdicts(i + 1).size(), i + 1) << "no verdict for message " << i;
        if (messages[i].rule)
            ++blocked;
        else
            expected += bytes;
    }
    ASSERT_TRUE(m_server.WaitForBytes(0, expected.size(), kWait));
    std::this_thread::sleep_for(50ms); // room for a stray byte that should not be there
    EXPECT_EQ(m_server.Received(0), expected);

    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(messages.size());
    ASSERT_EQ(verdicts.size(), messages.size());
    const std::string verdictText = VerdictText();
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i) + ": " + messages[i].text);
        const Message& m = messages[i];
        EXPECT_EQ(verdicts[i].conn, 1u);
        // The module hands the id on without the blanks around it.
        const std::string to = m.to;
        const size_t first = to.find_first_not_of(" \t\r\n\v\f");
        const size_t last = to.find_last_not_of(" \t\r\n\v\f");
        EXPECT_EQ(verdicts[i].to, first == std::string::npos ? "" : to.substr(first, last - first + 1));
        EXPECT_EQ(verdicts[i].length, m.cleanLength ? m.cleanLength : strlen(m.text));
        EXPECT_EQ(verdicts[i].verdict, m.rule ? "block" : "pass");
        EXPECT_EQ(verdicts[i].ruleIsNull, m.rule == nullptr);
        if (m.rule) {
            EXPECT_EQ(verdicts[i].rule, m.rule);
        }
        EXPECT_EQ(verdictText.find(m.text), std::string::npos) << "the verdict file holds a message text";
    }

    client->Close();
    EXPECT_EQ(Quit(), 0);
    EXPECT_NE(HostStdout().find("kxhost: 1 connections, " + std::to_string(messages.size()) + " scanned, " +
                                std::to_string(blocked) + " blocked\n"),
              std::string::npos)
        << HostStdout();
}

INSTANTIATE_TEST_SUITE_P(Policies, KxhostPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

class KxhostRelayTest : public KxhostFixture {};

TEST_F(KxhostRelayTest, TrafficOtherThanMessagesIsRelayedUntouchedInBothDirections) {
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "secret"})));
    auto client = Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(m_server.WaitForConnections(1, kWait));

    // Each piece goes out once the one before it arrived, so each is a receive of its own.
    const std::string pieces[] = {
        MakeAuth("alice").Encode(),
        MakeAuthResponse("alice", "secret-token").Encode(),
        MakeTyping("alice", "bob", true).Encode(),
        MakeP2POffer("alice", "bob").Encode(),
        MakeTyping("alice", "bob", false).Encode(),
    };
    std::string expected;
    for (const std::string& p : pieces) {
        ASSERT_TRUE(client->Send(p));
        expected += p;
        ASSERT_TRUE(m_server.WaitForBytes(0, expected.size(), kWait)) << "piece " << expected.size();
    }
    // A peer-to-peer packet whose inner message is blocked goes as a whole; the next one passes.
    const std::string wrappedBlocked = MakeP2PWrapped(kServiceP2PNotify, MakeMessage("alice", "bob", "secret inner"));
    const std::string wrappedPassing = MakeP2PWrapped(kServiceP2POffer, MakeMessage("alice", "bob", "fine inner"));
    ASSERT_TRUE(client->Send(wrappedBlocked));
    ASSERT_TRUE(WaitForVerdicts(1).size() == 1);
    ASSERT_TRUE(client->Send(wrappedPassing));
    expected += wrappedPassing;
    ASSERT_TRUE(m_server.WaitForBytes(0, expected.size(), kWait));
    EXPECT_EQ(m_server.Received(0), expected);

    // The server's side is not outgoing (mode 0): a message with the word comes back untouched.
    const std::string inbound = MakeServerMessage("bob", "alice", "my secret answer").Encode();
    ASSERT_TRUE(m_server.Send(0, inbound));
    ASSERT_TRUE(client->WaitForBytes(inbound.size(), kWait));
    EXPECT_EQ(client->Received(), inbound);

    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(2);
    ASSERT_GE(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].verdict, "block");
    EXPECT_EQ(verdicts[0].rule, "word:secret");
    EXPECT_EQ(verdicts.back().verdict, "pass");
    for (const VerdictFile::Line& v : verdicts)
        EXPECT_NE(v.to, "alice") << "an inbound message was scanned";
    EXPECT_EQ(VerdictText().find("secret-token"), std::string::npos);
}

TEST_F(KxhostRelayTest, PacketsJoinedOrSplitOnTheWireAreJudgedOneByOne) {
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "forbidden"})));
    auto client = Connect();
    ASSERT_TRUE(client);
    const std::string blocked = MakeMessage("alice", "bob", "a forbidden word").Encode();
    const std::string first = MakeMessage("alice", "carol", "first innocent").Encode();
    const std::string second = MakeMessage("alice", "carol", "second innocent").Encode();
    const std::string third = MakeMessage("alice", "dave", "third innocent").Encode();
    // A blocked packet and an innocent one in one write; then one cut inside its header and
    // content; then a blocked one whose tail arrives together with the next.
    ASSERT_TRUE(client->Send(blocked + first));
    ASSERT_TRUE(m_server.WaitForBytes(0, first.size(), kWait));
    ASSERT_TRUE(client->SendSplit(second, {5, 23}, 100ms));
    ASSERT_TRUE(m_server.WaitForBytes(0, first.size() + second.size(), kWait));
    ASSERT_TRUE(client->SendSplit(blocked + third, {blocked.size() - 7}, 200ms));
    ASSERT_TRUE(m_server.WaitForBytes(0, first.size() + second.size() + third.size(), kWait));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_server.Received(0), first + second + third);

    // The summary counts what the verdict file shows.
    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(3);
    size_t blockedCount = 0;
    for (const VerdictFile::Line& v : verdicts)
        blockedCount += v.verdict == "block" ? 1 : 0;
    EXPECT_EQ(blockedCount, 2u);
    client->Close();
    EXPECT_EQ(Quit(), 0);
    EXPECT_NE(HostStdout().find("kxhost: 1 connections, " + std::to_string(verdicts.size()) + " scanned, 2 blocked\n"),
              std::string::npos)
        << HostStdout();
}

// A message behind an innocent one in the same write must be judged as well; today the module
// reads everything a receive returned as one packet and forwards the second one unscanned.
// Enable once the module scans every packet of a receive.
TEST_F(KxhostRelayTest, ForbiddenMessageBehindAnInnocentOneInOneWriteIsBlocked) {
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "forbidden"})));
    auto client = Connect();
    ASSERT_TRUE(client);
    const std::string innocent = MakeMessage("alice", "bob", "innocent").Encode();
    const std::string hidden = MakeMessage("alice", "bob", "a forbidden word").Encode();
    const std::string last = MakeMessage("alice", "bob", "the last one").Encode();
    ASSERT_TRUE(client->Send(innocent + hidden));
    ASSERT_TRUE(m_server.WaitForBytes(0, innocent.size(), kWait));
    ASSERT_TRUE(client->Send(last));
    ASSERT_TRUE(m_server.WaitForBytes(0, innocent.size() + last.size(), kWait));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_server.Received(0), innocent + last);
    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(3);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts[1].verdict, "block");
}

TEST_F(KxhostRelayTest, DisconnectClosesEveryRunningSessionAndNewOnesStillWork) {
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs()));
    std::vector<std::unique_ptr<YmsgClient>> clients;
    for (size_t i = 0; i < 3; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back());
        // The session exists once its first message went through.
        ASSERT_TRUE(clients.back()->SendPacket(MakeMessage("alice", "bob", "hello " + std::to_string(i))));
        ASSERT_TRUE(m_server.WaitForPackets(i, 1, kWait)) << "client " << i;
    }
    Command("disconnect");
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(clients[i]->WaitForClose(kWait)) << "client " << i << " still connected";
        EXPECT_TRUE(m_server.WaitForClose(i, kWait)) << "server side " << i << " still connected";
    }
    EXPECT_TRUE(WaitForHostOutput("kxhost: disconnected all sessions", true)) << HostStderr();

    auto later = Connect();
    ASSERT_TRUE(later);
    const std::string bytes = MakeMessage("alice", "bob", "after the disconnect").Encode();
    ASSERT_TRUE(later->Send(bytes));
    ASSERT_TRUE(m_server.WaitForBytes(3, bytes.size(), kWait));
    EXPECT_EQ(m_server.Received(3), bytes);

    // quit with that session still open ends it too.
    EXPECT_EQ(Quit(), 0);
    EXPECT_TRUE(later->WaitForClose(kWait));
    EXPECT_NE(HostStdout().find("kxhost: 4 connections, 4 scanned, 0 blocked\n"), std::string::npos) << HostStdout();
}

TEST_F(KxhostRelayTest, ModuleThatCannotBeLoadedExitsTwoWithItsPath) {
    WriteFile(Path("not-a-module.txt"), "this is text, not a library\n");
    const std::string cases[] = {Path("missing") + "/KxphYmsg" + KX_E2E_LIBRARY_SUFFIX, Path("not-a-module.txt")};
    for (const std::string& module : cases) {
        SCOPED_TRACE(module);
        ChildProcess host;
        std::vector<std::string> args = {ChildProcess::NativePath(KX_E2E_KXHOST),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--upstream",
                                         m_server.Endpoint(),
                                         "--module",
                                         module};
        ASSERT_TRUE(host.Start(args, Path("bad-stdout.txt"), Path("bad-stderr.txt")));
        EXPECT_EQ(host.Wait(static_cast<int>(kWait.count())), 2);
        const std::string err = WithoutCarriageReturns(ReadFile(Path("bad-stderr.txt")));
        // The loader's own reason; on Linux not a Windows error number.
        EXPECT_EQ(err.rfind("kxhost: cannot load module " + module + ": ", 0), 0u) << err;
#ifndef _WIN32
        EXPECT_EQ(err.find("(error "), std::string::npos) << err;
#endif
        EXPECT_EQ(WithoutCarriageReturns(ReadFile(Path("bad-stdout.txt"))).find("listening"), std::string::npos);
    }
    EXPECT_EQ(m_server.ConnectionCount(), 0u);
}

TEST_F(KxhostRelayTest, ModeOneJudgesWhatTheServerSendsAndLetsTheClientSpeak) {
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--mode", "1", "--block", "secret"})));
    auto client = Connect();
    ASSERT_TRUE(client);
    const std::string up = MakeMessage("alice", "bob", "my secret question").Encode();
    ASSERT_TRUE(client->Send(up));
    ASSERT_TRUE(m_server.WaitForBytes(0, up.size(), kWait));
    EXPECT_EQ(m_server.Received(0), up);

    const std::string blocked = MakeServerMessage("bob", "alice", "the secret answer").Encode();
    const std::string passing = MakeServerMessage("bob", "alice", "see you later").Encode();
    ASSERT_TRUE(m_server.Send(0, blocked));
    ASSERT_EQ(WaitForVerdicts(1).size(), 1u);
    ASSERT_TRUE(m_server.Send(0, passing));
    ASSERT_TRUE(client->WaitForBytes(passing.size(), kWait));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client->Received(), passing);

    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(2);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].verdict, "block");
    EXPECT_EQ(verdicts[0].to, "alice"); // key 5 of the server's packet
    EXPECT_EQ(verdicts[1].verdict, "pass");
}

TEST_F(KxhostRelayTest, ReloadTakesTheNewWordsForTheNextConnection) {
    WriteFile(Path("words.txt"), "alpha\n");
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block-file", Path("words.txt")})));
    // Each conversation sends the same two messages; the second connection runs after the reload.
    const std::string alpha = MakeMessage("alice", "bob", "alpha text").Encode();
    const std::string beta = MakeMessage("alice", "bob", "beta text").Encode();
    const std::string expected[] = {beta, alpha};
    for (size_t conn = 0; conn < 2; ++conn) {
        SCOPED_TRACE("connection " + std::to_string(conn + 1));
        if (conn == 1) {
            WriteFile(Path("words.txt"), "beta\n");
            Command("reload");
            ASSERT_TRUE(WaitForHostOutput("kxhost: reloaded (1 words)", true)) << HostStderr();
        }
        auto client = Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send(alpha));
        ASSERT_EQ(WaitForVerdicts(conn * 2 + 1).size(), conn * 2 + 1);
        ASSERT_TRUE(client->Send(beta));
        ASSERT_EQ(WaitForVerdicts(conn * 2 + 2).size(), conn * 2 + 2);
        ASSERT_TRUE(m_server.WaitForBytes(conn, expected[conn].size(), kWait));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(m_server.Received(conn), expected[conn]);
    }
    std::vector<VerdictFile::Line> verdicts = WaitForVerdicts(4);
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0].rule, "word:alpha");
    EXPECT_TRUE(verdicts[1].ruleIsNull);
    EXPECT_TRUE(verdicts[2].ruleIsNull);
    EXPECT_EQ(verdicts[3].rule, "word:beta");
    EXPECT_EQ(verdicts[3].conn, 2u);
}

TEST_F(KxhostRelayTest, Ipv6ClientAndServerSides) {
    YmsgServer server6;
    std::string error;
    if (!server6.Start("::1", 0, &error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    m_strListenHost = "::1";
    ASSERT_NO_FATAL_FAILURE(StartHost({"--upstream", server6.Endpoint(), "--block", "secret"}));
    auto client = Connect();
    ASSERT_TRUE(client);
    const std::string blocked = MakeMessage("alice", "bob", "a secret over v6").Encode();
    const std::string passing = MakeMessage("alice", "bob", "hello over v6").Encode();
    ASSERT_TRUE(client->Send(blocked));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client->Send(passing));
    ASSERT_TRUE(server6.WaitForBytes(0, passing.size(), kWait));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server6.Received(0), passing);
    client->Close();
    EXPECT_EQ(Quit(), 0);
    EXPECT_NE(HostStdout().find("kxhost: 1 connections, 2 scanned, 1 blocked\n"), std::string::npos) << HostStdout();
}

// Bytes of every hex dump line (" 31 c0 80 ...   1..") of a debug log, joined: what the log
// shows of packets, whatever the line breaks inside a dump.
std::string DumpedBytes(const std::string& log) {
    std::string bytes;
    static const std::regex kDumpLine("^((?: [0-9a-f]{2}){1,16})(?:   .*)?$");
    size_t start = 0;
    while (start < log.size()) {
        size_t eol = log.find('\n', start);
        if (eol == std::string::npos)
            eol = log.size();
        std::string line = log.substr(start, eol - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, kDumpLine)) {
            const std::string hex = m[1].str();
            for (size_t i = 1; i + 1 < hex.size(); i += 3)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        start = eol + 1;
    }
    return bytes;
}

TEST_F(KxhostRelayTest, DebugLogBesideTheHostRecordsTheSessionButNoCredential) {
    // A folder of its own with kxhost, the module (found beside kxhost) and the trace library,
    // since the module reads KxProxy.ini from the host executable's folder.
    namespace fs = std::filesystem;
    const std::string host = fs::path(ChildProcess::NativePath(KX_E2E_KXHOST)).filename().string();
    std::error_code ec;
    for (const char* file : {KX_E2E_KXHOST, KX_E2E_MODULE, KX_E2E_KXDBG}) {
        fs::copy_file(ChildProcess::NativePath(file),
                      fs::path(m_strFolder) / fs::path(ChildProcess::NativePath(file)).filename(),
                      fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << "cannot copy " << file << ": " << ec.message();
    }
    // Both sections: under an init system the host counts as a service.
    WriteFile(Path("KxProxy.ini"),
              "[InteractiveSession]\r\nEnable=1\r\nLevel=273\r\n"
              "[ServiceSession]\r\nEnable=1\r\nLevel=273\r\n");
    ASSERT_NO_FATAL_FAILURE(StartHost(RelayArgs({"--block", "forbidden"}), Path(host), true));

    const std::string secret = "Qz7SecretCredentialValue";
    auto client = Connect();
    ASSERT_TRUE(client);
    const std::string login = MakeAuthResponse("alice", secret).Encode();
    ASSERT_TRUE(client->Send(login));
    ASSERT_TRUE(m_server.WaitForBytes(0, login.size(), kWait));
    EXPECT_EQ(m_server.Received(0), login) << "masking is for the log only, never for the stream";
    ASSERT_TRUE(client->SendPacket(MakeMessage("alice", "bob", "a forbidden word")));
    ASSERT_EQ(WaitForVerdicts(1).size(), 1u);
    client->Close();
    ASSERT_EQ(Quit(), 0);

    std::vector<fs::path> logs;
    for (const fs::directory_entry& e : fs::directory_iterator(m_strFolder))
        if (e.path().filename().string().rfind("vrn_KxphYmsg_", 0) == 0)
            logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u) << "expected one log file vrn_KxphYmsg_<date>.log";
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex("vrn_KxphYmsg_[0-9]{8}\\.log")))
        << logs[0].filename().string();
    const std::string log = ReadFile(logs[0].string());
    static const std::regex kBlockedLine(
        "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
        "[0-9a-f]{4,}:[0-9a-f]{4,} @@@ <KxphYmsg> Ymsg Message Packet is blocked"
        " - YmsgServiceSession\\.cpp\\([0-9]+\\)\r\n");
    EXPECT_TRUE(std::regex_search(log, kBlockedLine)) << "no line about the blocked packet";
    EXPECT_NE(log.find("Session created ("), std::string::npos);
    const std::string dumped = DumpedBytes(log);
    EXPECT_NE(dumped.find("alice"), std::string::npos) << "the log shows no packet dump to check";
    EXPECT_EQ(log.find(secret), std::string::npos) << "the credential is in the log's text";
    EXPECT_EQ(dumped.find(secret), std::string::npos) << "the credential is in a hex dump";
}

} // namespace
