#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostOptions.h"

namespace {

HostOptions::Result ParseArgs(std::vector<std::string> args, HostOptions& out, std::string& error,
                              bool transparentSupported = true) {
    args.insert(args.begin(), "kxhost");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return HostOptions::Parse(static_cast<int>(argv.size()), argv.data(), transparentSupported, out, error);
}

TEST(HostOptionsTest, DefaultsWithOnlyAnUpstream) {
    HostOptions o;
    std::string error;
    ASSERT_EQ(ParseArgs({"--upstream", "10.0.0.1:5050"}, o, error), HostOptions::Result::Run) << error;
    EXPECT_EQ(o.m_strListenHost, "127.0.0.1");
    EXPECT_EQ(o.m_nListenPort, 5050);
    EXPECT_TRUE(o.m_strModulePath.empty());
    EXPECT_EQ(o.m_nInspectionMode, 0u);
    EXPECT_EQ(o.m_nHandlerId, 1u);
    EXPECT_EQ(o.m_strUpstreamHost, "10.0.0.1");
    EXPECT_EQ(o.m_nUpstreamPort, 5050);
    EXPECT_FALSE(o.m_bTransparent);
    EXPECT_FALSE(o.m_bControlStdin);
}

TEST(HostOptionsTest, EveryOptionAndRepeatablesKeepTheirOrder) {
    HostOptions o;
    std::string error;
    ASSERT_EQ(
        ParseArgs({"--module",        "m.so",  "--listen",        "[::1]:0",    "--upstream",      "[2001:db8::1]:80",
                   "--mode",          "1",     "--handler-id",    "4294967295", "--block",         "spam",
                   "--block",         "Eggs",  "--block-file",    "w.txt",      "--block-to",      "bob",
                   "--block-to",      "carol", "--close-process", "a.exe",      "--close-image",   "b.exe",
                   "--close-process", "c.exe", "--verdicts",      "v.json",     "--control-stdin", "--verbose"},
                  o, error),
        HostOptions::Result::Run)
        << error;
    EXPECT_EQ(o.m_strModulePath, "m.so");
    EXPECT_EQ(o.m_strListenHost, "::1");
    EXPECT_EQ(o.m_nListenPort, 0);
    EXPECT_EQ(o.m_strUpstreamHost, "2001:db8::1");
    EXPECT_EQ(o.m_nUpstreamPort, 80);
    EXPECT_EQ(o.m_nInspectionMode, 1u);
    EXPECT_EQ(o.m_nHandlerId, 4294967295u);
    EXPECT_EQ(o.m_blockWords, (std::vector<std::string>{"spam", "Eggs"}));
    EXPECT_EQ(o.m_strBlockFile, "w.txt");
    EXPECT_EQ(o.m_blockRecipients, (std::vector<std::string>{"bob", "carol"}));
    ASSERT_EQ(o.m_closeEntries.size(), 3u);
    EXPECT_FALSE(o.m_closeEntries[0].bImage);
    EXPECT_EQ(o.m_closeEntries[0].name, "a.exe");
    EXPECT_TRUE(o.m_closeEntries[1].bImage);
    EXPECT_EQ(o.m_closeEntries[1].name, "b.exe");
    EXPECT_EQ(o.m_closeEntries[2].name, "c.exe");
    EXPECT_EQ(o.m_strVerdictsPath, "v.json");
    EXPECT_TRUE(o.m_bControlStdin);
    EXPECT_TRUE(o.m_bVerbose);
}

TEST(HostOptionsTest, OperatorOptions) {
    HostOptions o;
    std::string error;
    ASSERT_EQ(ParseArgs({"--upstream", "h:1", "--block-pattern", "a+b", "--block-pattern", "c", "--metrics",
                         "127.0.0.1:0", "--drain-seconds", "0", "--max-sessions", "50", "--mark", "7", "--quiet"},
                        o, error),
              HostOptions::Result::Run)
        << error;
    EXPECT_EQ(o.m_blockPatterns, (std::vector<std::string>{"a+b", "c"}));
    EXPECT_TRUE(o.m_bHasMetrics);
    EXPECT_EQ(o.m_strMetricsHost, "127.0.0.1");
    EXPECT_EQ(o.m_nMetricsPort, 0);
    EXPECT_EQ(o.m_nDrainSeconds, 0u);
    EXPECT_EQ(o.m_nMaxSessions, 50u);
    EXPECT_TRUE(o.m_bHasMark);
    EXPECT_EQ(o.m_nMark, 7u);
    EXPECT_TRUE(o.m_bQuiet);
    EXPECT_TRUE(o.m_warnings.empty());

    HostOptions d;
    ASSERT_EQ(ParseArgs({"--upstream", "h:1"}, d, error), HostOptions::Result::Run);
    EXPECT_EQ(d.m_nDrainSeconds, 10u);
    EXPECT_EQ(d.m_nMaxSessions, 0u); // derived from the system's limits at start
    EXPECT_FALSE(d.m_bHasMetrics);
    EXPECT_FALSE(d.m_bHasMark);

    HostOptions v;
    EXPECT_EQ(ParseArgs({"--upstream", "h:1", "--version"}, v, error), HostOptions::Result::Version);
    EXPECT_EQ(HostOptions::Version(true, false, true).rfind("kxhost ", 0), 0u);
}

TEST(HostOptionsTest, WorkersGetTheArgumentsButWhatTheParentSetsForEach) {
    HostOptions o;
    std::string error;
    // "--workers" as the value of --block is a word, not the option.
    ASSERT_EQ(ParseArgs({"--upstream", "h:1", "--workers", "4", "--max-sessions", "10", "--block", "--workers",
                         "--control-stdin", "--drain-seconds", "0"},
                        o, error),
              HostOptions::Result::Run)
        << error;
    EXPECT_EQ(o.m_nWorkers, 4u);
    EXPECT_FALSE(o.m_bWorker);
    EXPECT_EQ(o.m_workerArguments,
              (std::vector<std::string>{"--upstream", "h:1", "--block", "--workers", "--drain-seconds", "0"}));

    HostOptions w;
    ASSERT_EQ(ParseArgs({"--as-worker", "3:1234", "--upstream", "h:1", "--verdicts", "log/v.jsonl"}, w, error),
              HostOptions::Result::Run)
        << error;
    EXPECT_TRUE(w.m_bWorker);
    EXPECT_EQ(w.m_nWorkerNumber, 3u);
    EXPECT_EQ(w.m_nWorkerListener, 1234u);
    EXPECT_EQ(w.m_nWorkers, 1u);
    EXPECT_EQ(w.m_strVerdictsPath, "log/v-3.jsonl"); // a file of its own

    const struct {
        const char* path;
        const char* named;
    } files[] = {
        {"v.jsonl", "v-2.jsonl"},
        {"a.b/verdicts", "a.b/verdicts-2"},
        {"C:\\x.y\\v.json", "C:\\x.y\\v-2.json"},
        {"logs/.verdicts", "logs/.verdicts-2"},
        {"v.tar.gz", "v.tar-2.gz"},
    };
    for (const auto& f : files)
        EXPECT_EQ(HostOptions::WorkerFileName(f.path, 2), f.named) << f.path;
}

TEST(HostOptionsTest, ARepeatedListenOrUpstreamWarnsAndTheLastOneHolds) {
    HostOptions o;
    std::string error;
    ASSERT_EQ(
        ParseArgs({"--listen", "127.0.0.1:1", "--upstream", "a:1", "--listen", "127.0.0.1:2", "--upstream", "b:2"}, o,
                  error),
        HostOptions::Result::Run);
    EXPECT_EQ(o.m_nListenPort, 2);
    EXPECT_EQ(o.m_strUpstreamHost, "b");
    ASSERT_EQ(o.m_warnings.size(), 2u);
    EXPECT_NE(o.m_warnings[0].find("--listen 127.0.0.1:2 replaces an earlier --listen"), std::string::npos);
    EXPECT_NE(o.m_warnings[1].find("--upstream b:2 replaces an earlier --upstream"), std::string::npos);
}

TEST(HostOptionsTest, HelpWinsOverEverythingAfterIt) {
    HostOptions o;
    std::string error;
    EXPECT_EQ(ParseArgs({"--help", "--bogus"}, o, error), HostOptions::Result::Help);
}

TEST(HostOptionsTest, TransparentInsteadOfUpstream) {
    HostOptions o;
    std::string error;
    EXPECT_EQ(ParseArgs({"--transparent"}, o, error), HostOptions::Result::Run) << error;
    EXPECT_TRUE(o.m_bTransparent);
    HostOptions w;
    EXPECT_EQ(ParseArgs({"--transparent"}, w, error, false), HostOptions::Result::Error);
    EXPECT_NE(error.find("--transparent"), std::string::npos) << error;
}

struct BadCommandLine {
    std::vector<std::string> args;
    const char* mention; // the error names the problem
};

TEST(HostOptionsTest, BadCommandLinesAreRefusedWithAReason) {
    const BadCommandLine cases[] = {
        {{}, "--upstream"},
        {{"--upstream", "h:1", "--transparent"}, "exclude"},
        {{"--upstream", "h:1", "--bogus"}, "--bogus"},
        {{"--upstream"}, "needs a value"},
        {{"--upstream", "h"}, "ADDRESS:PORT"},
        {{"--upstream", "h:0"}, "port 0"},
        {{"--upstream", "h:65536"}, "bad port"},
        {{"--upstream", "h:-1"}, "bad port"},
        {{"--upstream", "h:"}, "bad port"},
        {{"--upstream", ":80"}, "missing address"},
        {{"--upstream", "::1:80"}, "brackets"},
        {{"--upstream", "[::1]80"}, "[ADDRESS]:PORT"},
        {{"--upstream", "[::1"}, "[ADDRESS]:PORT"},
        {{"--upstream", "h:1", "--listen", "127.0.0.1:x"}, "--listen"},
        {{"--upstream", "h:1", "--mode", "-1"}, "--mode"},
        {{"--upstream", "h:1", "--mode", "4294967296"}, "--mode"},
        {{"--upstream", "h:1", "--handler-id", "1x"}, "--handler-id"},
        {{"--upstream", "h:1", "--block", ""}, "--block"},
        {{"--upstream", "h:1", "--block-to", ""}, "--block-to"},
        {{"--upstream", "h:1", "--block-file", "a", "--block-file", "b"}, "twice"},
        {{"--upstream", "h:1", "--close-image", ""}, "--close-image"},
        {{"--upstream", "h:1", "--module", ""}, "--module"},
        {{"--upstream", "h:1", "--max-sessions", "0"}, "--max-sessions"},
        {{"--upstream", "h:1", "--drain-seconds", "x"}, "--drain-seconds"},
        {{"--upstream", "h:1", "--metrics", "9100"}, "--metrics"},
        {{"--upstream", "h:1", "--block-pattern", ""}, "--block-pattern"},
        {{"--upstream", "h:1", "--mark", "-1"}, "--mark"},
        {{"--upstream", "h:1", "--workers", "0"}, "--workers: expected 1 to 64"},
        {{"--upstream", "h:1", "--workers", "65"}, "--workers: expected 1 to 64"},
        {{"--upstream", "h:1", "--workers", "two"}, "--workers"},
        {{"--upstream", "h:1", "--workers", "3", "--max-sessions", "2"}, "fewer than --workers 3"},
        {{"--upstream", "h:1", "--as-worker", "1"}, "--as-worker: expected NUMBER:HANDLE"},
        {{"--upstream", "h:1", "--as-worker", "0:12"}, "--as-worker"},
        {{"--upstream", "h:1", "--as-worker", "1:x"}, "--as-worker"},
        {{"--upstream", "h:1", "--workers", "2", "--as-worker", "1:12"}, "exclude"},
    };
    for (const BadCommandLine& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        HostOptions o;
        std::string error;
        EXPECT_EQ(ParseArgs(c.args, o, error), HostOptions::Result::Error);
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

// Every row of the table is in --help (but the one a --workers parent sets), in a column of its own.
TEST(HostOptionsTest, HelpIsMadeFromTheTable) {
    const std::string usage = HostOptions::Usage(1234, "figures");
    std::string flat; // the words without the wrapping
    for (char c : usage) {
        const char b = c == '\n' ? ' ' : c;
        if (b != ' ' || flat.empty() || flat.back() != ' ')
            flat += b;
    }
    EXPECT_NE(flat.find("(default here: 1234, from the figures)"), std::string::npos) << usage;
    for (const HostOptions::Option& row : HostOptions::Options()) {
        const std::string name =
            (row.flags & HostOptions::kNegatable) ? std::string("--[no-]") + (row.name + 2) : row.name;
        const std::string spelled =
            std::string("\n  ") + name + (row.argument ? std::string(" ") + row.argument : "") + "  ";
        if (row.flags & HostOptions::kHidden)
            EXPECT_EQ(usage.find(row.name), std::string::npos) << row.name;
        else
            EXPECT_NE(usage.find(spelled), std::string::npos) << row.name;
    }
    size_t start = 0;
    for (size_t end = usage.find('\n'); end != std::string::npos; start = end + 1, end = usage.find('\n', start))
        EXPECT_LE(end - start, 88u) << usage.substr(start, end - start);
}

TEST(HostOptionsTest, EveryRowRefusesAMissingArgumentAnEmptyOneAndAnUnsupportedSystem) {
    for (const HostOptions::Option& row : HostOptions::Options()) {
        SCOPED_TRACE(row.name);
        HostOptions o;
        std::string error;
        if (row.argument) {
            EXPECT_EQ(ParseArgs({"--upstream", "h:1", row.name}, o, error), HostOptions::Result::Error);
            EXPECT_EQ(error, std::string(row.name) + " needs a value");
        }
        if (row.nonEmpty) {
            EXPECT_EQ(ParseArgs({"--upstream", "h:1", row.name, ""}, o, error), HostOptions::Result::Error);
            EXPECT_EQ(error, std::string(row.name) + " needs " + row.nonEmpty);
        }
        if (row.flags & HostOptions::kNeedsTransparent) {
            // "1" is a valid argument of each of them (a mark).
            std::vector<std::string> args{"--upstream", "h:1", row.name};
            if (row.argument)
                args.push_back("1");
            EXPECT_EQ(ParseArgs(args, o, error, false), HostOptions::Result::Error);
            EXPECT_EQ(error, std::string(row.name) + " is not supported on this system");
        }
    }
}

TEST(HostOptionsTest, Durations) {
    const struct {
        const char* text;
        bool valid;
        uint32_t milliseconds;
    } cases[] = {
        {"30", true, 30000},
        {"30s", true, 30000},
        {"500ms", true, 500},
        {"2m", true, 120000},
        {"0", true, 0},
        {"4294967s", true, 4294967000u},
        {"4294967295ms", true, 4294967295u},
        {"4294968s", false, 0},
        {"71583m", false, 0},
        {"4294967296ms", false, 0},
        {"", false, 0},
        {"s", false, 0},
        {"1h", false, 0},
        {"-1s", false, 0},
        {"1.5s", false, 0},
        {" 5s", false, 0},
        {"5 s", false, 0},
        {"5S", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t milliseconds = 7;
        EXPECT_EQ(HostOptions::ParseDuration(c.text, milliseconds), c.valid) << c.text;
        EXPECT_EQ(milliseconds, c.valid ? c.milliseconds : 7u) << c.text;
    }
}

} // namespace
