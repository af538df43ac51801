// /metrics scraped during a conversation through kxhost with the real module, read with
// prometheus_client's parser: every counter moves by exactly what the conversation did.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "KxhostFixture.h"
#include "YmsgBuilders.h"

using namespace std::chrono_literals;
using namespace ymsgpeer;

namespace {

// Reads the exporter through a Python script run as a child process, whose output goes to files in
// the test's folder. StartWithMetrics has to run first, since it sets the URL that Scrape and
// Status use.
class KxhostMetricsTest : public KxhostFixture {
protected:
    // Every sample of one scrape, by "name{labels}"; empty with a failure when the scrape fails.
    std::map<std::string, double> Scrape() {
        std::map<std::string, double> samples;
        ChildProcess python;
        const std::string out = Path("scrape.txt");
        const std::string err = Path("scrape-err.txt");
        if (!python.Start({KX_E2E_PYTHON, KX_E2E_SCRAPE, m_strMetricsUrl}, out, err)) {
            ADD_FAILURE() << "cannot start " << KX_E2E_PYTHON;
            return samples;
        }
        // The limit is 30 seconds, apart from kWait. A script that hangs gives a nonzero result as
        // well and is reported like one that failed.
        int rc = python.Wait(30000);
        if (rc != 0) {
            ADD_FAILURE() << "scrape failed (" << rc << "): " << ReadFile(err);
            return samples;
        }
        std::istringstream lines(ReadFile(out));
        for (std::string line; std::getline(lines, line);) {
            // The value follows the last blank, so blanks inside a label stay in the key:
            // "name{label=a b} 3" gives "name{label=a b}" and 3. Lines without a blank are
            // skipped.
            size_t space = line.rfind(' ');
            if (space != std::string::npos)
                samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
        return samples;
    }

    // The status code and body of GET path beside /metrics ("503\nrules not loaded\n").
    std::string Status(const std::string& path) {
        ChildProcess python;
        const std::string out = Path("status.txt");
        const std::string url = m_strMetricsUrl.substr(0, m_strMetricsUrl.rfind('/')) + path;
        if (!python.Start({KX_E2E_PYTHON, KX_E2E_SCRAPE, "--status", url}, out, Path("status-err.txt")) ||
            python.Wait(30000) != 0) {
            ADD_FAILURE() << "cannot get " << url << ": " << ReadFile(Path("status-err.txt"));
            return std::string();
        }
        return ReadFile(out);
    }

    // Scrapes until sample has value (the kernel's acknowledgement of sent bytes may trail).
    bool ScrapeUntil(const std::string& sample, double value, std::map<std::string, double>& samples) {
        // Up to 100 scrapes with 50 ms between them. The last one stays in samples, so a caller
        // can check other counters from the same moment, or print the value that did not match.
        for (int i = 0; i < 100; ++i) {
            samples = Scrape();
            // The count comes first because operator[] would insert a missing sample as 0, which
            // would pass for a match when the awaited value is 0.
            if (samples.count(sample) && samples[sample] == value)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void StartWithMetrics(std::initializer_list<std::string> extra) {
        std::vector<std::string> args = RelayArgs(extra);
        args.insert(args.end(), {"--metrics", "127.0.0.1:0"});
        // A failed ASSERT inside StartHost returns from StartHost alone; the wrapper makes this
        // function stop too. The tests wrap their calls of StartWithMetrics for the same reason.
        ASSERT_NO_FATAL_FAILURE(StartHost(args));
        const std::string marker = "kxhost: metrics on ";
        ASSERT_TRUE(WaitForHostOutput(marker, false)) << HostStdout();
        const std::string out = HostStdout();
        // The exporter also listens on port 0, so its real address is known only from this line:
        // the URL is what stands between the marker and the end of the line.
        size_t at = out.find(marker) + marker.size();
        m_strMetricsUrl = out.substr(at, out.find('\n', at) - at);
        ASSERT_EQ(m_strMetricsUrl.rfind("http://127.0.0.1:", 0), 0u) << m_strMetricsUrl;
    }

    std::string m_strMetricsUrl;
};

#ifndef _WIN32
TEST_F(KxhostMetricsTest, CountersMoveByWhatTheConversationDid) {
    ASSERT_NO_FATAL_FAILURE(StartWithMetrics({"--block", "secret", "--block-to", "mallory"}));
    // The state before a client connects, from which the later checks count.
    std::map<std::string, double> s = Scrape();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s["kxhost_module_loaded{}"], 1);
    EXPECT_EQ(s["kxhost_connections_accepted_total{}"], 0);
    EXPECT_EQ(s["kxhost_sessions_open{}"], 0);
    EXPECT_EQ(s["kxhost_session_duration_seconds_count{}"], 0);
    // What an operator's dashboards and alerts read besides: the build, the limit, the failures,
    // the process itself in seconds and bytes.
    const std::string info = "kxhost_build_info{module=KxphYmsg" KX_E2E_LIBRARY_SUFFIX ",version=";
    // The version is not known here, so the key cannot be looked up whole. Keys are sorted, so the
    // first one not below the prefix is the one that starts with it, if there is one.
    auto build = s.lower_bound(info);
    ASSERT_TRUE(build != s.end() && build->first.rfind(info, 0) == 0) << "no " << info;
    // One character beyond the prefix is the closing brace; more than that means the version is
    // not empty.
    EXPECT_GT(build->first.size(), info.size() + 1) << "a version";
    EXPECT_EQ(build->second, 1);
    EXPECT_GT(s["kxhost_sessions_limit{}"], 0);
    // These samples must be present before anything has failed. Reading them with [] would create
    // a missing one as 0, so count is used.
    EXPECT_EQ(s.count("kxhost_reloads_total{result=failed}"), 1u);
    EXPECT_EQ(s.count("kxhost_upstream_connect_failures_total{reason=timeout}"), 1u);
    EXPECT_EQ(s.count("kxhost_proxy_header_errors_total{}"), 1u);
    EXPECT_GT(s["process_resident_memory_bytes{}"], 1e6);
    EXPECT_GT(s["process_open_fds{}"], 3);
    EXPECT_GE(s["process_max_fds{}"], s["process_open_fds{}"]);
    EXPECT_GE(s["process_cpu_seconds_total{}"], 0);
    // The tolerance of 120 also checks the unit: a start time in milliseconds would be far off.
    const double now = static_cast<double>(time(nullptr));
    EXPECT_NEAR(s["process_start_time_seconds{}"], now, 120) << "seconds since the epoch";

    auto client = Connect();
    ASSERT_TRUE(client);
    // One message passes and the two others each break a different rule, so each rule's counter
    // should move by one. "SECRET" and "Mallory" differ in case from the arguments, so matching
    // without regard to case is covered too.
    const std::string pass = MakeMessage("alice", "bob", "see you at noon").Encode();
    const std::string word = MakeMessage("alice", "bob", "the SECRET plan").Encode();
    const std::string to = MakeMessage("alice", "Mallory", "hi there").Encode();
    for (const std::string* packet : {&pass, &word, &to})
        ASSERT_TRUE(client->Send(*packet));
    // All three verdicts are awaited before the scrape, so the counters are not read while a
    // message is still being scanned.
    ASSERT_EQ(WaitForVerdicts(3).size(), 3u);
    ASSERT_TRUE(m_server.WaitForBytes(0, pass.size(), kWait));

    // Bytes from the client count whether or not the message is relayed, so the two blocked
    // packets are part of the sum, while the server receives just the first.
    const double sent = static_cast<double>(pass.size() + word.size() + to.size());
    ASSERT_TRUE(ScrapeUntil("kxhost_client_bytes_total{direction=from_client}", sent, s))
        << s["kxhost_client_bytes_total{direction=from_client}"] << " != " << sent;
    EXPECT_EQ(s["kxhost_connections_accepted_total{}"], 1);
    EXPECT_EQ(s["kxhost_sessions_open{}"], 1);
    EXPECT_EQ(s["kxhost_messages_scanned_total{}"], 3);
    EXPECT_EQ(s["kxhost_messages_blocked_total{rule=word}"], 1);
    EXPECT_EQ(s["kxhost_messages_blocked_total{rule=recipient}"], 1);
    EXPECT_EQ(s["kxhost_messages_blocked_total{rule=pattern}"], 0);
    EXPECT_EQ(s["kxhost_client_bytes_total{direction=to_client}"], 0);
    EXPECT_EQ(s["kxhost_scanner_errors_total{}"], 0);
    EXPECT_EQ(s["kxhost_verdicts_lost_total{}"], 0);

    // The server answers: the bytes toward the client move by its packet's size.
    const std::string answer = MakeMessage("bob", "alice", "noon is fine").Encode();
    ASSERT_TRUE(m_server.Send(0, answer));
    ASSERT_TRUE(client->WaitForBytes(answer.size(), kWait));
    EXPECT_TRUE(ScrapeUntil("kxhost_client_bytes_total{direction=to_client}", static_cast<double>(answer.size()), s))
        << s["kxhost_client_bytes_total{direction=to_client}"];

    // The session ends: the open gauge goes back, the histogram holds it, the totals stay.
    client->Close();
    // The closing of the session reaches the gauge with some delay, so this polls; the checks
    // below read the scrape in which the gauge was back at 0.
    ASSERT_TRUE(ScrapeUntil("kxhost_sessions_open{}", 0, s));
    EXPECT_EQ(s["kxhost_session_duration_seconds_count{}"], 1);
    // The +Inf bucket of a histogram holds every observation, so it must equal the count above.
    EXPECT_EQ(s["kxhost_session_duration_seconds_bucket{le=+Inf}"], 1);
    EXPECT_GT(s["kxhost_session_duration_seconds_sum{}"], 0);
    EXPECT_EQ(s["kxhost_client_bytes_total{direction=from_client}"], sent);
    EXPECT_EQ(s["kxhost_client_bytes_total{direction=to_client}"], static_cast<double>(answer.size()));
    EXPECT_EQ(Quit(), 0);
}

// /healthz while the process lives; /readyz while it accepts with the module and the rules
// loaded, and 503 once a quit stops accepting and the drain runs (a balancer moves on).
TEST_F(KxhostMetricsTest, ReadyWhileAcceptingNotWhileDraining) {
    // The 30 replaces the 0 that StartHost passes; with no drain, kxhost would quit before /readyz
    // could be asked for its 503.
    ASSERT_NO_FATAL_FAILURE(StartWithMetrics({"--drain-seconds", "30"}));
    EXPECT_EQ(Status("/healthz"), "200\nok\n");
    EXPECT_EQ(Status("/readyz"), "200\nready\n");
    auto client = Connect();
    ASSERT_TRUE(client);
    // The session has to be open as far as the server before the quit, or the drain might not find
    // the one session awaited below.
    ASSERT_TRUE(m_server.WaitForConnections(1, kWait));
    // Quit would wait for the exit, which the open client holds up, so the command is sent alone.
    Command("quit");
    ASSERT_TRUE(WaitForHostOutput("kxhost: draining 1 sessions", true)) << HostStderr();
    EXPECT_EQ(Status("/readyz"), "503\nnot accepting connections\n");
    EXPECT_EQ(Status("/healthz"), "200\nok\n");
    client->Close();
    // kWait is 10 seconds and the drain 30, so an exit in time shows that closing the last session
    // ended the drain, not its time limit.
    EXPECT_EQ(m_host.Wait(static_cast<int>(kWait.count())), 0);
}
#else
TEST_F(KxhostMetricsTest, TheWindowsBuildSaysItHasNoExporter) {
    // StartHost would wait for a listening line, while this process is expected to exit with code
    // 2, so the test runs a child of its own. m_host stays unstarted, and TearDown has nothing to
    // quit.
    ChildProcess host;
    ASSERT_TRUE(
        host.Start({ChildProcess::NativePath(KX_E2E_KXHOST), "--module", ChildProcess::NativePath(KX_E2E_MODULE),
                    "--listen", "127.0.0.1:0", "--upstream", m_server.Endpoint(), "--metrics", "127.0.0.1:0"},
                   Path("out.txt"), Path("err.txt")));
    EXPECT_EQ(host.Wait(static_cast<int>(kWait.count())), 2);
    EXPECT_NE(ReadFile(Path("err.txt")).find("no metrics exporter"), std::string::npos) << ReadFile(Path("err.txt"));
}
#endif

} // namespace
