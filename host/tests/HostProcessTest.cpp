#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "HostProcessFixture.h"
#include "KxPlatform.h"
#include "KxTestSockets.h"
#include "MetricsExporter.h"
#include "SilentServer.h"
#include "TestClient.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class HostProcessTest : public HostProcessFixture {
protected:
    // The body of GET /metrics from the exporter whose "metrics on" line is in stdout; empty (with
    // a failure) when there is none or the request fails.
    std::string Metrics() {
        const std::string marker = "kxhost: metrics on http://127.0.0.1:";
        WaitForText(m_strStdout, "/metrics\n");
        const std::string out = Stdout();
        const size_t at = out.find(marker);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no metrics line: " << out;
            return std::string();
        }
        TestClient http;
        std::string response;
        if (!http.Connect("127.0.0.1", static_cast<uint16_t>(atoi(out.c_str() + at + marker.size()))) ||
            !http.Send("GET /metrics HTTP/1.1\r\nHost: kxhost\r\nConnection: close\r\n\r\n") ||
            !http.WaitClosed(kTimeoutMs, &response) || response.find("\r\n\r\n") == std::string::npos) {
            ADD_FAILURE() << "GET /metrics failed: " << response;
            return std::string();
        }
        return response.substr(response.find("\r\n\r\n") + 4);
    }
};

TEST_F(HostProcessTest, HelpPrintsUsageAndExitsZero) {
    EXPECT_EQ(RunHost({"--help"}), 0);
    EXPECT_THAT(Stdout(), StartsWith("usage: kxhost"));
    EXPECT_THAT(Stdout(), HasSubstr("--block-file FILE"));
    EXPECT_EQ(Stderr(), "");
}

TEST_F(HostProcessTest, StartupFailuresGiveOneLineAndExitTwo) {
    const std::string upstream = "127.0.0.1:" + std::to_string(m_server.Port());
    const std::string fake = ChildProcess::NativePath(KX_TEST_FAKE_MODULE);
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--module", fake}, "--upstream HOST:PORT or --transparent is required"},
        {{"--upstream", "[::1]"}, "--upstream"},
        {{"--module", "kxhost_no_such_module" KX_DLL_SUFFIX, "--upstream", upstream}, "cannot load module"},
        {{"--module", ChildProcess::NativePath(KX_TEST_INCOMPLETE_MODULE), "--upstream", upstream},
         "lacks the export KxphExit"},
        {{"--module", fake, "--upstream", upstream, "--listen", upstream}, "the port is in use"},
        {{"--module", fake, "--upstream", upstream, "--listen", "127.0.0.1:0", "--block-file", "kxhost_no_such_words"},
         "cannot read block file"},
        {{"--module", fake, "--upstream", upstream, "--listen", "127.0.0.1:0", "--verdicts", "kxhost_no_dir/v.json"},
         "cannot open verdict file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mention);
        EXPECT_EQ(RunHost(c.args), 2);
        std::vector<std::string> lines = Lines(Stderr());
        ASSERT_EQ(lines.size(), 1u) << Stderr();
        EXPECT_THAT(lines[0], StartsWith("kxhost: "));
        EXPECT_THAT(lines[0], HasSubstr(c.mention));
        EXPECT_EQ(Stdout(), "");
    }
}

TEST_F(HostProcessTest, StartupFailuresSayTheSystemsReasonNotANumber) {
    const std::string upstream = "127.0.0.1:" + std::to_string(m_server.Port());
    const std::string fake = ChildProcess::NativePath(KX_TEST_FAKE_MODULE);
    const bool linux = HostPlatform::TransparentSupported();
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    } cases[] = {
        // An empty label fails in the resolver itself: no query leaves the machine.
        {{"--module", fake, "--upstream", "kxhost..invalid:5050"}, "cannot resolve kxhost..invalid:5050: "},
        {{"--module", fake, "--upstream", upstream, "--listen", upstream},
         linux ? "Address already in use (the port is in use)" : "(the port is in use)"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (MetricsExporter::Supported())
        all.push_back({{"--module", fake, "--upstream", upstream, "--metrics", upstream},
                       "--metrics: cannot serve on " + upstream + ": Address already in use (the port is in use)"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.mention);
        EXPECT_EQ(RunHost(c.args), 2);
        EXPECT_THAT(Stderr(), HasSubstr(c.mention));
        EXPECT_THAT(Stderr(), Not(HasSubstr("(error -")));
        EXPECT_THAT(Stderr(), Not(HasSubstr("CivetServer")));
        if (linux) {
            EXPECT_THAT(Stderr(), Not(HasSubstr("(error 1"))) << "a Linux error in Windows numbers";
        }
    }
}

TEST_F(HostProcessTest, VerdictTimesAreUtcWhateverTheLocalZone) {
#ifndef _WIN32
    // Nine hours from UTC, and no daylight saving to hide behind.
    m_launcher = {"/usr/bin/env", "TZ=Asia/Tokyo"};
#endif
    const std::string verdicts = TestFile("verdicts.json");
    remove(verdicts.c_str());
    ASSERT_TRUE(StartHost({"--control-stdin", "--verdicts", verdicts}));
    const time_t before = time(nullptr);
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(client.Send("alice hello\n"));
        ASSERT_TRUE(m_server.WaitFor(0, "hello\n", kTimeoutMs)) << m_server.Received(0);
    }
    const time_t after = time(nullptr);
    EXPECT_EQ(Quit(), 0);
    std::vector<std::string> v = Lines(ReadFile(verdicts));
    ASSERT_EQ(v.size(), 1u) << ReadFile(verdicts);
    // {"time": "YYYY-MM-DDTHH:MM:SS.mmmZ", ...
    const std::string prefix = "{\"time\": \"";
    ASSERT_THAT(v[0], StartsWith(prefix));
    const std::string stamp = v[0].substr(prefix.size(), 24);
    ASSERT_EQ(stamp.size(), 24u) << v[0];
    EXPECT_EQ(stamp[23], 'Z') << stamp;
    EXPECT_EQ(stamp[19], '.') << stamp;
    tm parts = {};
    ASSERT_EQ(sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                     &parts.tm_hour, &parts.tm_min, &parts.tm_sec),
              6)
        << stamp;
    // Days from the civil date (no time zone involved), then seconds since the epoch.
    const int y = parts.tm_year - (parts.tm_mon <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (parts.tm_mon + (parts.tm_mon > 2 ? -3 : 9)) + 2) / 5 + parts.tm_mday - 1;
    const long long days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long seconds = days * 86400 + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
    EXPECT_GE(seconds, static_cast<long long>(before) - 1) << stamp;
    EXPECT_LE(seconds, static_cast<long long>(after) + 1) << stamp;
    remove(verdicts.c_str());
}

// A server that never answers and one that refuses: the client is closed at the connect
// timeout, not the system's two minutes, and the line, the verdict file and the stats tell the
// two apart.
TEST_F(HostProcessTest, UpstreamConnectFailuresAreTimedAndToldApart) {
    if (!HostPlatform::BytesMeasured())
        GTEST_SKIP() << "this system gives the host no handle of its own on a connection";
    SilentServer silent;
    if (!silent.Ready())
        GTEST_SKIP() << "every handshake was answered; no silent server here";
    const std::string verdicts = TestFile("verdicts.json");
    remove(verdicts.c_str());
    const std::string quiet = "127.0.0.1:" + std::to_string(ntohs(silent.Address().sin_port));
    // A port that was free a moment ago: nothing listens there.
    const uint16_t closed = ntohs(KxTest::RefusedAddress().sin_port);
    // The timeout's line as --log-format json writes it, the refusal's as text.
    struct Case {
        std::string upstream;
        std::string line;
        std::string reason;
        const char* format;
    } cases[] = {
        {quiet,
         "\"outcome\": \"could not connect to the server: no answer within 1.5 s (--connect-timeout)\", "
         "\"connect_failure\": \"timeout\", ",
         "timeout", "json"},
        {"127.0.0.1:" + std::to_string(closed), "could not connect to the server: refused, closed after ", "refused",
         "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upstream);
        m_host.reset(new ChildProcess);
        std::vector<std::string> args = {KX_TEST_KXHOST,
                                         "--module",
                                         ChildProcess::NativePath(KX_TEST_FAKE_MODULE),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--upstream",
                                         c.upstream,
                                         "--verdicts",
                                         verdicts,
                                         "--control-stdin",
                                         "--drain-seconds",
                                         "0",
                                         "--connect-timeout",
                                         "1500ms",
                                         "--log-format",
                                         c.format};
        if (MetricsExporter::Supported())
            args.insert(args.end(), {"--metrics", "127.0.0.1:0"});
        ASSERT_TRUE(m_host->Start(args, m_strStdout, m_strStderr));
        ASSERT_TRUE(WaitForText(m_strStdout, "\n")) << Stderr();
        const std::string listening = Lines(Stdout())[0];
        TestClient client;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Connect("127.0.0.1",
                                   static_cast<uint16_t>(atoi(listening.substr(listening.rfind(':') + 1).c_str()))));
        EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
        // Well before the system's own limit (its second SYN goes after 1 s, the seventh after 63).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_TRUE(WaitForText(m_strStderr, c.line)) << Stderr();
        ASSERT_TRUE(m_host->WriteStdin("stats\n"));
        const std::string counted = std::string("\"upstream_connect_failures\": {\"timeout\": ") +
                                    (c.reason == "timeout" ? "1, \"refused\": 0}" : "0, \"refused\": 1}");
        EXPECT_TRUE(WaitForText(m_strStdout, counted)) << Stdout();
        if (MetricsExporter::Supported()) {
            const std::string metrics = Metrics();
            const bool timedOut = c.reason == "timeout";
            EXPECT_THAT(metrics,
                        HasSubstr(std::string("\nkxhost_upstream_connect_failures_total{reason=\"timeout\"} ") +
                                  (timedOut ? "1\n" : "0\n")));
            EXPECT_THAT(metrics,
                        HasSubstr(std::string("\nkxhost_upstream_connect_failures_total{reason=\"refused\"} ") +
                                  (timedOut ? "0\n" : "1\n")));
        }
        EXPECT_EQ(Quit(), 0);
        std::vector<std::string> v = Lines(ReadFile(verdicts));
        ASSERT_EQ(v.size(), 1u) << ReadFile(verdicts);
        EXPECT_THAT(v[0],
                    HasSubstr("Z\", \"conn\": 1, \"verdict\": \"connect_failed\", \"reason\": \"" + c.reason + "\"}"));
        remove(verdicts.c_str());
    }
}

// --log-format json: the connection's line is one JSON object with the text line's facts, its
// time in RFC 3339 UTC; the other lines stay as they are.
TEST_F(HostProcessTest, JsonLogGivesOneObjectAConnection) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--log-format", "json", "--block", "SPAM"}));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(client.Send("a hello\na cheap \"spam\"\n"));
        ASSERT_TRUE(m_server.WaitFor(0, "a hello\n", kTimeoutMs));
    }
    ASSERT_TRUE(WaitForText(m_strStderr, "\"conn\": 1,")) << Stderr();
    EXPECT_EQ(Quit(), 0);
    const std::string bytes = HostPlatform::BytesMeasured() ? "[0-9]+" : "null";
    const std::regex shape(
        "\\{\"time\": \"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z\", "
        "\"conn\": 1, \"client\": \"127\\.0\\.0\\.1:[0-9]+\", \"via\": null, \"server\": \"127\\.0\\.0\\.1:" +
        std::to_string(m_server.Port()) +
        "\", \"outcome\": null, \"connect_failure\": null, \"seconds\": [0-9]+\\.[0-9]{3}, "
        "\"bytes_from_client\": " +
        bytes + ", \"bytes_to_client\": " + bytes + ", \"scanned\": 2, \"blocked\": 1\\}");
    std::vector<std::string> lines = Lines(Stderr());
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];

    // A connection closed before any session is an object too, its reason the outcome.
    ASSERT_TRUE(StartHost({"--control-stdin", "--log-format", "json", "--max-sessions", "1"}));
    TestClient first;
    TestClient second;
    ASSERT_TRUE(first.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(m_server.WaitFor(0, "hello", kTimeoutMs));
    ASSERT_TRUE(second.Connect("127.0.0.1", m_nPort));
    EXPECT_TRUE(second.WaitClosed(kTimeoutMs));
    ASSERT_TRUE(WaitForText(m_strStderr, "\"conn\": 2,")) << Stderr();
    EXPECT_THAT(Stderr(), HasSubstr("\"conn\": 2, \"client\": \"127.0.0.1:"));
    EXPECT_THAT(Stderr(), HasSubstr("\"via\": null, \"server\": null, \"outcome\": \"refused, 1 sessions open "
                                    "(--max-sessions)\", \"connect_failure\": null, \"seconds\": 0.000, "));
    EXPECT_EQ(Quit(), 0);
}

TEST_F(HostProcessTest, TransparentIsRefusedWhereUnsupported) {
    if (HostPlatform::TransparentSupported())
        GTEST_SKIP() << "supported here";
    EXPECT_EQ(RunHost({"--module", ChildProcess::NativePath(KX_TEST_FAKE_MODULE), "--transparent"}), 2);
    EXPECT_EQ(Stderr(), "kxhost: --transparent is not supported on this system\n");
}

// Where the host has no handle of its own on a session's connections the timeouts cannot be kept:
// asked for, they are refused rather than ignored; 0 (the system's own) and the default start.
TEST_F(HostProcessTest, TimeoutsAreRefusedWhereTheyCannotBeKept) {
    if (HostPlatform::BytesMeasured())
        GTEST_SKIP() << "kept here";
    const std::vector<std::string> relay = {"--module",   ChildProcess::NativePath(KX_TEST_FAKE_MODULE),
                                            "--upstream", "127.0.0.1:" + std::to_string(m_server.Port()),
                                            "--listen",   "127.0.0.1:0"};
    struct Case {
        std::vector<std::string> extra;
        const char* line;
    } cases[] = {
        {{"--idle-timeout", "5m"}, "kxhost: --idle-timeout is not supported on this system\n"},
        {{"--connect-timeout", "5s"},
         "kxhost: --connect-timeout is not supported on this system (the system's own connect timeout applies; "
         "--connect-timeout 0 says so)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra[0]);
        std::vector<std::string> args = relay;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(RunHost(args), 2);
        EXPECT_EQ(Stderr(), c.line);
        EXPECT_EQ(Stdout(), "");
    }
    const char* const values[] = {"0", nullptr};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "the default");
        std::vector<std::string> args = {"--control-stdin"};
        if (value != nullptr)
            args.insert(args.end(), {"--connect-timeout", value});
        ASSERT_TRUE(StartHost(args));
        EXPECT_EQ(Quit(), 0);
    }
}

TEST_F(HostProcessTest, WorkersAreRefusedWhereUnsupported) {
    if (HostPlatform::WorkersSupported())
        GTEST_SKIP() << "supported here";
    EXPECT_EQ(RunHost({"--module", ChildProcess::NativePath(KX_TEST_FAKE_MODULE), "--upstream",
                       "127.0.0.1:" + std::to_string(m_server.Port()), "--workers", "2"}),
              2);
    EXPECT_EQ(Stderr(), "kxhost: --workers is not supported on this system (one process serves every session here)\n");
    EXPECT_EQ(Stdout(), "");
}

TEST_F(HostProcessTest, TransparentRefusesAConnectionThatWasNotRedirected) {
    if (!HostPlatform::TransparentSupported())
        GTEST_SKIP() << "not supported here";
    m_host.reset(new ChildProcess);
    ASSERT_TRUE(m_host->Start({KX_TEST_KXHOST, "--module", KX_TEST_FAKE_MODULE, "--transparent", "--listen",
                               "127.0.0.1:0", "--control-stdin"},
                              m_strStdout, m_strStderr));
    ASSERT_TRUE(WaitForText(m_strStdout, "\n")) << Stderr();
    std::string line = Lines(Stdout())[0];
    ASSERT_THAT(line, StartsWith("kxhost: listening on 127.0.0.1:"));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(atoi(line.substr(line.rfind(':') + 1).c_str()))));
    // Without a netfilter redirection there is no other destination: the host closes the client
    // instead of relaying it to itself.
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: connection 1 from 127.0.0.1:")) << Stderr();
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 0 scanned, 0 blocked\n"));
}

// kxhost's own connection to the server that comes back to kxhost (here --upstream is kxhost
// itself; a redirect rule that does not exempt kxhost does the same) is refused, not relayed
// again: one client connection makes two, not thousands.
TEST_F(HostProcessTest, AConnectionOfItsOwnThatComesBackIsRefusedNotRelayedAgain) {
    if (!HostPlatform::BytesMeasured())
        GTEST_SKIP() << "this system gives the host no handle of its own on the module's connections";
    const uint16_t port = ntohs(KxTest::RefusedAddress().sin_port);
    const std::string itself = "127.0.0.1:" + std::to_string(port);
    m_host.reset(new ChildProcess);
    ASSERT_TRUE(
        m_host->Start({KX_TEST_KXHOST, "--module", ChildProcess::NativePath(KX_TEST_FAKE_MODULE), "--listen", itself,
                       "--upstream", itself, "--control-stdin", "--drain-seconds", "0", "--metrics", "127.0.0.1:0"},
                      m_strStdout, m_strStderr));
    ASSERT_TRUE(WaitForText(m_strStdout, "kxhost: listening on " + itself + "\n")) << Stderr();
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    ASSERT_TRUE(WaitForText(m_strStderr, "kxhost: connection 1 from 127.0.0.1:")) << Stderr();
    EXPECT_THAT(Metrics(), HasSubstr("\nkxhost_connections_not_relayed_total{reason=\"own_connection\"} 1\n"));
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: connection 2 from 127.0.0.1:"));
    EXPECT_THAT(Stderr(), HasSubstr(": this is kxhost's own connection to the server, come back to it: refused "
                                    "rather than relayed again"));
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 2 connections, "));
}

TEST_F(HostProcessTest, RelaysScansAndWritesVerdicts) {
    const std::string verdicts = TestFile("verdicts.json");
    remove(verdicts.c_str());
    ASSERT_TRUE(
        StartHost({"--control-stdin", "--handler-id", "7", "--mode", "1", "--block", "SPAM", "--block-to", "bob",
                   "--verdicts", verdicts, "--close-process", "proc.exe", "--close-image", "img.exe", "--verbose"}));
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: closeConnectionByName process proc.exe\n"));
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: closeConnectionByName image img.exe\n"));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(client.Send("alice hello there\nalice cheap spam\nbob hi\nca\"rol see you\n"));
        ASSERT_TRUE(m_server.WaitFor(0, "see you\n", kTimeoutMs)) << m_server.Received(0);
    }
    ASSERT_TRUE(m_server.WaitClosed(0, kTimeoutMs));
    EXPECT_EQ(m_server.Received(0), "hello tag=1 mode=1 reload=0\nalice hello there\nca\"rol see you\n");
    EXPECT_THAT(Stderr(), HasSubstr("kxhost: registerSocket "));
    EXPECT_EQ(Quit(), 0);

    std::vector<std::string> out = Lines(Stdout());
    ASSERT_EQ(out.size(), 2u) << Stdout();
    EXPECT_EQ(out[1], "kxhost: 1 connections, 4 scanned, 2 blocked");

    std::vector<std::string> v = Lines(ReadFile(verdicts));
    ASSERT_EQ(v.size(), 4u) << ReadFile(verdicts);
    const char* expected[] = {
        "\"conn\": 1, \"to\": \"alice\", \"length\": 11, \"verdict\": \"pass\", \"rule\": null, \"charset\": "
        "\"utf-8\", \"id_cut\": false}",
        "\"conn\": 1, \"to\": \"alice\", \"length\": 10, \"verdict\": \"block\", \"rule\": \"word:SPAM\", \"charset\": "
        "\"utf-8\", \"id_cut\": false}",
        "\"conn\": 1, \"to\": \"bob\", \"length\": 2, \"verdict\": \"block\", \"rule\": \"to:bob\", \"charset\": "
        "\"utf-8\", \"id_cut\": false}",
        "\"conn\": 1, \"to\": \"ca\\\"rol\", \"length\": 7, \"verdict\": \"pass\", \"rule\": null, \"charset\": "
        "\"utf-8\", \"id_cut\": false}",
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(v[i]);
        EXPECT_THAT(v[i], StartsWith("{\"time\": \"20"));
        EXPECT_THAT(v[i], HasSubstr(expected[i]));
        EXPECT_THAT(v[i], Not(HasSubstr("hello"))) << "never the text";
    }
    remove(verdicts.c_str());
}

TEST_F(HostProcessTest, DisconnectAndReloadCommands) {
    const std::string words = TestFile("words.txt");
    WriteFile(words, "# none yet\n");
    std::vector<std::string> args = {"--control-stdin", "--block-file", words};
    if (MetricsExporter::Supported())
        args.insert(args.end(), {"--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(StartHost(args));

    TestClient first;
    ASSERT_TRUE(first.Connect("127.0.0.1", m_nPort));
    ASSERT_TRUE(first.Send("a eggs\n"));
    ASSERT_TRUE(m_server.WaitFor(0, "a eggs\n", kTimeoutMs));
    ASSERT_TRUE(m_host->WriteStdin("disconnect\n"));
    EXPECT_TRUE(first.WaitClosed(kTimeoutMs)) << "disconnect closes the running session";
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: disconnected all sessions"));

    WriteFile(words, "eggs\n");
    ASSERT_TRUE(m_host->WriteStdin("reload\n"));
    ASSERT_TRUE(WaitForText(m_strStderr, "kxhost: reloaded (1 words)"));
    for (int i = 0; i < 2; ++i) {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(client.Send("a green eggs\na ham\n"));
        ASSERT_TRUE(m_server.WaitFor(1 + i, "a ham\n", kTimeoutMs));
    }
    // Only the first connection after the reload asks the module to reload.
    EXPECT_EQ(m_server.Received(1), "hello tag=2 mode=0 reload=1\na ham\n");
    EXPECT_EQ(m_server.Received(2), "hello tag=3 mode=0 reload=0\na ham\n");

    // A reload that fails says so, and only so: no "reloaded" line follows, and it is counted.
    remove(words.c_str());
    ASSERT_TRUE(m_host->WriteStdin("reload\nstats\n"));
    ASSERT_TRUE(WaitForText(m_strStdout, "\"reloads\": {\"ok\": 1, \"failed\": 1}")) << Stdout();
    if (MetricsExporter::Supported()) {
        const std::string metrics = Metrics();
        EXPECT_THAT(metrics, HasSubstr("\nkxhost_reloads_total{result=\"ok\"} 1\n"));
        EXPECT_THAT(metrics, HasSubstr("\nkxhost_reloads_total{result=\"failed\"} 1\n"));
    }
    std::vector<std::string> lines = Lines(Stderr());
    auto failed = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("kxhost: reload failed: ", 0) == 0; });
    ASSERT_NE(failed, lines.end()) << Stderr();
    EXPECT_THAT(*failed, HasSubstr("cannot read block file"));
    EXPECT_THAT(*failed, HasSubstr("; the rules in force stay (1 words)"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("kxhost: reloaded", 0) == 0; }),
              1)
        << Stderr();

    ASSERT_TRUE(m_host->WriteStdin("frobnicate\n"));
    EXPECT_TRUE(WaitForText(m_strStderr, "kxhost: unknown command 'frobnicate'"));
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 3 connections, 5 scanned, 2 blocked\n"));
    remove(words.c_str());
}

TEST_F(HostProcessTest, HostClosesTheClientWhenNoSessionWasMade) {
    ASSERT_TRUE(StartHost({"--control-stdin", "--mode", "99"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
    EXPECT_TRUE(client.WaitClosed(kTimeoutMs));
    EXPECT_EQ(Quit(), 0);
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 1 connections, 0 scanned, 0 blocked\n"));
}

TEST_F(HostProcessTest, ModuleFaultsAndErrorReportsGoToStderr) {
    struct Case {
        const char* mode;
        const char* line;
    } cases[] = {
        {"96", "kxhost: module fault: 1 scan contexts never released\n"},
        {"97", "kxhost: connection 1: module reported error -7\n"},
        {"98", "kxhost: module fault: release of unknown scan context"},
    };
    size_t connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(StartHost({"--control-stdin", "--mode", c.mode}));
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort));
        ASSERT_TRUE(m_server.WaitFor(connection++, "hello", kTimeoutMs));
        EXPECT_EQ(Quit(), 0);
        EXPECT_THAT(Stderr(), HasSubstr(c.line));
    }
}

TEST_F(HostProcessTest, QuitClosesRunningSessionsAndEndOfInputQuits) {
    ASSERT_TRUE(StartHost({"--control-stdin"}));
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(new TestClient);
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_nPort));
    }
    // Four sessions send at once from their own threads in the host.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[static_cast<size_t>(i)]->Send("x one\nx two spam\n"));
    for (size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(m_server.WaitFor(i, "x two spam\n", kTimeoutMs));
    m_host->CloseStdin(); // end of input, sessions still open
    EXPECT_EQ(m_host->Wait(kTimeoutMs), 0);
    for (auto& c : clients)
        EXPECT_TRUE(c->WaitClosed(kTimeoutMs));
    EXPECT_THAT(Stdout(), HasSubstr("kxhost: 4 connections, 8 scanned, 0 blocked\n"));
}

TEST_F(HostProcessTest, ListensOnIpv6) {
    m_strListenHost = "::1";
    std::vector<std::string> args = {"--control-stdin"};
    m_host.reset(new ChildProcess);
    if (!StartHost(args))
        GTEST_SKIP() << "no IPv6 loopback here: " << Stderr();
    EXPECT_THAT(Stdout(), StartsWith("kxhost: listening on [::1]:"));
    TestClient client;
    ASSERT_TRUE(client.Connect("::1", m_nPort));
    ASSERT_TRUE(client.Send("v6 hi\n"));
    EXPECT_TRUE(m_server.WaitFor(0, "v6 hi\n", kTimeoutMs));
    EXPECT_EQ(Quit(), 0);
}

} // namespace
