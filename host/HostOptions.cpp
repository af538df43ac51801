#include "HostOptions.h"

#include "KxPlatform.h"

namespace {

bool ParseU32(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xffffffffULL)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

std::string HostOptions::Usage(uint32_t defaultSessions, const std::string& how) {
    std::string text =
        "usage: kxhost [options] (--upstream HOST:PORT | --transparent)\n"
        "\n"
        "Loads a protocol handler module and runs every accepted connection through it.\n"
        "\n"
        "  --module PATH          module to load (default: KxphYmsg" KX_DLL_SUFFIX
        " beside kxhost)\n"
        "  --listen ADDR:PORT     where clients connect (default 127.0.0.1:5050; port 0 takes a\n"
        "                         free port; IPv6 as [::1]:PORT)\n"
        "  --upstream HOST:PORT   relay every connection to this server ([addr]:port for IPv6)\n"
        "  --transparent          relay each connection to its original destination (Linux,\n"
        "                         connections redirected by netfilter REDIRECT or DNAT)\n"
        "  --mark N               mark kxhost's own upstream sockets (Linux SO_MARK, needs\n"
        "                         CAP_NET_ADMIN) so a redirect rule can exempt them\n"
        "  --mode N               inspectionMode of every connection (default 0: client data\n"
        "                         is outgoing; 1: server data is outgoing; other: not inspected)\n"
        "  --handler-id N         handler id handed to the module (default 1)\n"
        "  --block WORD           block messages whose text contains WORD, ignoring ASCII case\n"
        "                         and invisible characters (soft hyphen, zero-width ones,\n"
        "                         direction marks)\n"
        "                         (repeatable)\n"
        "  --block-pattern REGEX  block messages whose text matches REGEX (RE2 syntax, linear\n"
        "                         time; case as written, (?i) ignores it; repeatable; Linux build)\n"
        "  --block-file FILE      words to block, one a line; 're:REGEX' lines are patterns\n"
        "                         ('#' comments, blank lines ignored)\n"
        "  --block-to ID          block every message to recipient ID, ignoring ASCII case and\n"
        "                         surrounding blanks (repeatable)\n"
        "  --close-process NAME   configuration entry: a process whose connections to close\n"
        "                         (repeatable)\n"
        "  --close-image NAME     configuration entry: an image whose connections to close\n"
        "                         (repeatable)\n"
        "  --verdicts FILE        append one JSON line per scanned message (never its text);\n"
        "                         reopened on reload, for log rotation\n"
        "  --max-sessions N       sessions at once; a connection past them is closed at once and\n"
        "                         counted (default here: " +
        std::to_string(defaultSessions) + ",\n                         from the " + how +
        ")\n"
        "  --workers N            spread the sessions over N worker processes (1 to 64) that\n"
        "                         accept on one listening socket, each with its share of\n"
        "                         --max-sessions and a verdict file FILE-K of its own (default\n"
        "                         1: this process serves alone; Windows build, where Wine fits\n"
        "                         about 1,800 session threads in one 32-bit process)\n"
        "  --drain-seconds N      on quit, stop accepting and let open sessions run this long\n"
        "                         before closing them (default 10; a second quit closes at once)\n"
        "  --metrics ADDR:PORT    serve Prometheus metrics at http://ADDR:PORT/metrics (Linux\n"
        "                         build)\n"
        "  --control-stdin        read commands from standard input: disconnect (close every\n"
        "                         session), reload (re-read the block file, reopen the verdict\n"
        "                         file; the next connection asks the module to reload), stats\n"
        "                         (the counters as one JSON line on stdout), quit; end of input\n"
        "                         quits\n"
        "  --quiet                no line per connection on stderr\n"
        "  --verbose              also report every socket the module registers\n"
        "  --stack-report         measure the deepest stack use of every session thread and\n"
        "                         print the largest at exit (paints each session's stack)\n"
        "  --version              show the version and what this build has\n"
        "  --help                 show this text\n"
        "\n"
        "Signals (Linux): SIGINT and SIGTERM quit (drain; a second one closes at once), SIGUSR1\n"
        "disconnects, SIGUSR2 prints the stats line, SIGHUP reloads. Windows: Ctrl+C and\n"
        "Ctrl+Break quit.\n"
        "Exit codes: 0 after a clean shutdown, 2 for a bad command line or a failed start, 3 when\n"
        "verdicts could not be written, 4 when a worker process ended on its own (--workers).\n";
    return text;
}

std::string HostOptions::Version(bool metrics, bool patterns, bool transparent) {
    return std::string("kxhost " KXHOST_VERSION " (") + (sizeof(void*) == 4 ? "32-bit" : "64-bit") +
           "; metrics: " + (metrics ? "yes" : "no") + ", patterns: " + (patterns ? "RE2" : "no") +
           ", transparent: " + (transparent ? "yes" : "no") + ")\n";
}

std::string HostOptions::WorkerFileName(const std::string& path, uint32_t number) {
    const size_t name = path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
    size_t dot = path.rfind('.');
    // A leading dot starts a name, not an extension.
    if (dot == std::string::npos || dot <= name)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

bool HostOptions::ParseEndpoint(const std::string& text, std::string& host, uint16_t& port, std::string& error) {
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "expected [ADDRESS]:PORT, got '" + text + "'";
            return false;
        }
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            error = "expected ADDRESS:PORT, got '" + text + "'";
            return false;
        }
        host = text.substr(0, colon);
        if (host.find(':') != std::string::npos) {
            error = "an IPv6 address needs brackets: [ADDRESS]:PORT, got '" + text + "'";
            return false;
        }
        portText = text.substr(colon + 1);
    }
    uint32_t value = 0;
    if (host.empty()) {
        error = "missing address in '" + text + "'";
        return false;
    }
    if (!ParseU32(portText, value) || value > 65535) {
        error = "bad port in '" + text + "'";
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

HostOptions::Result HostOptions::Parse(int argc, const char* const argv[], bool transparentSupported, HostOptions& out,
                                       std::string& error) {
    bool listenSeen = false;
    for (int i = 1; i < argc; ++i) {
        const int first = i;
        const std::string arg = argv[i];
        // Every option but the flags takes the next argument.
        auto value = [&](std::string& v) -> bool {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            return Result::Help;
        } else if (arg == "--transparent") {
            out.m_bTransparent = true;
        } else if (arg == "--control-stdin") {
            out.m_bControlStdin = true;
        } else if (arg == "--version") {
            return Result::Version;
        } else if (arg == "--verbose") {
            out.m_bVerbose = true;
        } else if (arg == "--quiet") {
            out.m_bQuiet = true;
        } else if (arg == "--stack-report") {
            out.m_bStackReport = true;
        } else if (arg == "--module") {
            if (!value(v))
                return Result::Error;
            if (v.empty()) {
                error = "--module needs a path";
                return Result::Error;
            }
            out.m_strModulePath = v;
        } else if (arg == "--listen") {
            if (!value(v))
                return Result::Error;
            if (listenSeen)
                out.m_warnings.push_back("--listen " + v + " replaces an earlier --listen");
            listenSeen = true;
            if (!ParseEndpoint(v, out.m_strListenHost, out.m_nListenPort, error)) {
                error = "--listen: " + error;
                return Result::Error;
            }
        } else if (arg == "--upstream") {
            if (!value(v))
                return Result::Error;
            if (out.m_bHasUpstream)
                out.m_warnings.push_back("--upstream " + v + " replaces an earlier --upstream");
            if (!ParseEndpoint(v, out.m_strUpstreamHost, out.m_nUpstreamPort, error)) {
                error = "--upstream: " + error;
                return Result::Error;
            }
            if (out.m_nUpstreamPort == 0) {
                error = "--upstream: port 0 cannot be connected to";
                return Result::Error;
            }
            out.m_bHasUpstream = true;
        } else if (arg == "--workers") {
            if (!value(v))
                return Result::Error;
            uint32_t n = 0;
            if (!ParseU32(v, n) || n < 1 || n > kMaxWorkers) {
                error = "--workers: expected 1 to " + std::to_string(kMaxWorkers) + ", got '" + v + "'";
                return Result::Error;
            }
            out.m_nWorkers = n;
        } else if (arg == "--as-worker") {
            if (!value(v))
                return Result::Error;
            const size_t colon = v.find(':');
            if (colon == std::string::npos || !ParseU32(v.substr(0, colon), out.m_nWorkerNumber) ||
                out.m_nWorkerNumber == 0 || !ParseU32(v.substr(colon + 1), out.m_nWorkerListener)) {
                error = "--as-worker: expected NUMBER:HANDLE, got '" + v + "' (set by --workers, not by hand)";
                return Result::Error;
            }
            out.m_bWorker = true;
        } else if (arg == "--mode" || arg == "--handler-id" || arg == "--drain-seconds" || arg == "--max-sessions" ||
                   arg == "--mark") {
            if (!value(v))
                return Result::Error;
            uint32_t n = 0;
            if (!ParseU32(v, n)) {
                error = arg + ": expected an unsigned number, got '" + v + "'";
                return Result::Error;
            }
            if (arg == "--mode")
                out.m_nInspectionMode = n;
            else if (arg == "--handler-id")
                out.m_nHandlerId = n;
            else if (arg == "--drain-seconds")
                out.m_nDrainSeconds = n;
            else if (arg == "--mark") {
                out.m_bHasMark = true;
                out.m_nMark = n;
            } else if (n == 0) {
                error = "--max-sessions: at least 1";
                return Result::Error;
            } else {
                out.m_nMaxSessions = n;
            }
        } else if (arg == "--block-pattern") {
            if (!value(v))
                return Result::Error;
            if (v.empty()) {
                error = "--block-pattern needs a non-empty pattern";
                return Result::Error;
            }
            out.m_blockPatterns.push_back(v);
        } else if (arg == "--metrics") {
            if (!value(v))
                return Result::Error;
            if (!ParseEndpoint(v, out.m_strMetricsHost, out.m_nMetricsPort, error)) {
                error = "--metrics: " + error;
                return Result::Error;
            }
            out.m_bHasMetrics = true;
        } else if (arg == "--block") {
            if (!value(v))
                return Result::Error;
            // An empty word would be found in every text and block everything.
            if (v.empty()) {
                error = "--block needs a non-empty word";
                return Result::Error;
            }
            out.m_blockWords.push_back(v);
        } else if (arg == "--block-file") {
            if (!value(v))
                return Result::Error;
            if (!out.m_strBlockFile.empty()) {
                error = "--block-file given twice";
                return Result::Error;
            }
            if (v.empty()) {
                error = "--block-file needs a path";
                return Result::Error;
            }
            out.m_strBlockFile = v;
        } else if (arg == "--block-to") {
            if (!value(v))
                return Result::Error;
            if (v.empty()) {
                error = "--block-to needs a non-empty recipient";
                return Result::Error;
            }
            out.m_blockRecipients.push_back(v);
        } else if (arg == "--close-process" || arg == "--close-image") {
            if (!value(v))
                return Result::Error;
            if (v.empty()) {
                error = arg + " needs a non-empty name";
                return Result::Error;
            }
            out.m_closeEntries.push_back(CloseEntry{arg == "--close-image", v});
        } else if (arg == "--verdicts") {
            if (!value(v))
                return Result::Error;
            if (v.empty()) {
                error = "--verdicts needs a path";
                return Result::Error;
            }
            out.m_strVerdictsPath = v;
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return Result::Error;
        }
        // What a --workers parent passes on to each worker: all but what it sets per worker.
        if (arg != "--workers" && arg != "--max-sessions" && arg != "--control-stdin")
            out.m_workerArguments.insert(out.m_workerArguments.end(), argv + first, argv + i + 1);
    }
    if (out.m_bTransparent && !transparentSupported) {
        error = "--transparent is not supported on this system";
        return Result::Error;
    }
    if (out.m_bHasMark && !transparentSupported) {
        error = "--mark is not supported on this system";
        return Result::Error;
    }
    if (out.m_bTransparent && out.m_bHasUpstream) {
        error = "--upstream and --transparent exclude each other";
        return Result::Error;
    }
    if (out.m_bWorker && out.m_nWorkers > 1) {
        error = "--workers and --as-worker exclude each other";
        return Result::Error;
    }
    // Appends of several processes to one file can overwrite each other (under Wine they do), and
    // each worker numbers its connections from 1: a verdict file each.
    if (out.m_bWorker && !out.m_strVerdictsPath.empty())
        out.m_strVerdictsPath = WorkerFileName(out.m_strVerdictsPath, out.m_nWorkerNumber);
    // Every worker needs a share of at least one session.
    if (out.m_nMaxSessions != 0 && out.m_nMaxSessions < out.m_nWorkers) {
        error = "--max-sessions " + std::to_string(out.m_nMaxSessions) + " is fewer than --workers " +
                std::to_string(out.m_nWorkers);
        return Result::Error;
    }
    if (!out.m_bTransparent && !out.m_bHasUpstream) {
        error = "--upstream HOST:PORT or --transparent is required (see --help)";
        return Result::Error;
    }
    return Result::Run;
}
