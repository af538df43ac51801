#include "HostOptions.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "KxPlatform.h"

namespace {

using Result = HostOptions::Result;
using Option = HostOptions::Option;

// --help's lines stop at this column.
constexpr size_t kWidth = 88;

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

// The setters of the table's rows, by kind of field. A flag's value is "yes" or, for --no-NAME, "no".
template <bool HostOptions::*Field>
Result Flag(const Option&, const std::string& value, HostOptions& out, std::string&) {
    out.*Field = value == "yes";
    return Result::Run;
}

template <std::string HostOptions::*Field>
Result Text(const Option&, const std::string& value, HostOptions& out, std::string&) {
    out.*Field = value;
    return Result::Run;
}

template <std::vector<std::string> HostOptions::*Field>
Result Append(const Option&, const std::string& value, HostOptions& out, std::string&) {
    (out.*Field).push_back(value);
    return Result::Run;
}

// A number from Min to Max. With an upper bound the reason names the range; without one, it says
// what is wrong.
template <uint32_t HostOptions::*Field, uint32_t Min = 0, uint32_t Max = UINT32_MAX>
Result Number(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    uint32_t n = 0;
    const bool number = ParseU32(value, n);
    if (Max != UINT32_MAX && (!number || n < Min || n > Max))
        error = std::string(row.name) + ": expected " + std::to_string(Min) + " to " + std::to_string(Max) + ", got '" +
                value + "'";
    else if (!number)
        error = std::string(row.name) + ": expected an unsigned number, got '" + value + "'";
    else if (n < Min)
        error = std::string(row.name) + ": at least " + std::to_string(Min);
    else {
        out.*Field = n;
        return Result::Run;
    }
    return Result::Error;
}

std::string DurationText(uint32_t milliseconds) {
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + "s" : std::to_string(milliseconds) + "ms";
}

// A duration from MinMs to MaxMs, stored in milliseconds (HostOptions::ParseDuration).
template <uint32_t HostOptions::*Field, uint32_t MinMs, uint32_t MaxMs>
Result Duration(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    uint32_t milliseconds = 0;
    if (!HostOptions::ParseDuration(value, milliseconds) || milliseconds < MinMs || milliseconds > MaxMs) {
        error = std::string(row.name) + ": expected a duration from " + DurationText(MinMs) + " to " +
                DurationText(MaxMs) + " (such as 30s or 500ms), got '" + value + "'";
        return Result::Error;
    }
    out.*Field = milliseconds;
    return Result::Run;
}

// One of the names of Choices, an array of {const char* name; value} rows.
template <auto Field, const auto& Choices>
Result OneOf(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    std::string names;
    for (const auto& choice : Choices) {
        if (value == choice.name) {
            out.*Field = choice.value;
            return Result::Run;
        }
        names += (names.empty() ? "" : ", ") + std::string(choice.name);
    }
    error = std::string(row.name) + ": expected one of " + names + ", got '" + value + "'";
    return Result::Error;
}

template <Result What>
Result Stop(const Option&, const std::string&, HostOptions&, std::string&) {
    return What;
}

Result Endpoint(const Option& row, const std::string& value, std::string& host, uint16_t& port, std::string& error) {
    if (HostOptions::ParseEndpoint(value, host, port, error))
        return Result::Run;
    error = std::string(row.name) + ": " + error;
    return Result::Error;
}

Result Listen(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    return Endpoint(row, value, out.m_strListenHost, out.m_nListenPort, error);
}

Result Upstream(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    if (Endpoint(row, value, out.m_strUpstreamHost, out.m_nUpstreamPort, error) != Result::Run)
        return Result::Error;
    if (out.m_nUpstreamPort == 0) {
        error = std::string(row.name) + ": port 0 cannot be connected to";
        return Result::Error;
    }
    out.m_bHasUpstream = true;
    return Result::Run;
}

Result Metrics(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    if (Endpoint(row, value, out.m_strMetricsHost, out.m_nMetricsPort, error) != Result::Run)
        return Result::Error;
    out.m_bHasMetrics = true;
    return Result::Run;
}

Result Mark(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    if (Number<&HostOptions::m_nMark>(row, value, out, error) != Result::Run)
        return Result::Error;
    out.m_bHasMark = true;
    return Result::Run;
}

Result AsWorker(const Option& row, const std::string& value, HostOptions& out, std::string& error) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || !ParseU32(value.substr(0, colon), out.m_nWorkerNumber) ||
        out.m_nWorkerNumber == 0 || !ParseU32(value.substr(colon + 1), out.m_nWorkerListener)) {
        error = std::string(row.name) + ": expected NUMBER:HANDLE, got '" + value + "' (set by --workers, not by hand)";
        return Result::Error;
    }
    out.m_bWorker = true;
    return Result::Run;
}

template <bool Image>
Result Close(const Option&, const std::string& value, HostOptions& out, std::string&) {
    out.m_closeEntries.push_back(HostOptions::CloseEntry{Image, value});
    return Result::Run;
}

// How texts and words are read (ScanSettings, inside the options).
template <bool ScanSettings::*Field>
Result ScanFlag(const Option&, const std::string& value, HostOptions& out, std::string&) {
    out.m_scan.*Field = value == "yes";
    return Result::Run;
}

Result LegacyCharsetName(const Option&, const std::string& value, HostOptions& out, std::string&) {
    out.m_scan.legacyCharset = value;
    return Result::Run;
}

using H = HostOptions;

const struct {
    const char* name;
    HostOptions::LogFormat value;
} kLogFormats[] = {{"text", HostOptions::LogFormat::Text}, {"json", HostOptions::LogFormat::Json}};

const struct {
    const char* name;
    HostOptions::ServiceAction value;
} kServiceActions[] = {{"install", HostOptions::ServiceAction::Install},
                       {"uninstall", HostOptions::ServiceAction::Uninstall},
                       {"run", HostOptions::ServiceAction::Run}};

// In --help's order. A row's setter is one of the kinds above (Flag, Text, Append, Number with its
// range, Duration with its range, OneOf a table of names) or a function of its own. Usage writes
// "{sessions}" and "{how}" as --max-sessions' default here.
const Option kOptions[] = {
    {"--module", "PATH", Text<&H::m_strModulePath>, "module to load", "KxphYmsg" KX_DLL_SUFFIX " beside kxhost", 0,
     "a path"},
    {"--listen", "ADDR:PORT", Listen, "where clients connect; port 0 takes a free port; IPv6 as [::1]:PORT",
     "127.0.0.1:5050", H::kReplaces},
    {"--upstream", "HOST:PORT", Upstream, "relay every connection to this server ([addr]:port for IPv6)", nullptr,
     H::kReplaces},
    {"--transparent", nullptr, Flag<&H::m_bTransparent>,
     "relay each connection to its original destination (Linux, connections redirected by netfilter REDIRECT or "
     "DNAT)",
     nullptr, H::kNeedsTransparent},
    {"--mark", "N", Mark,
     "mark kxhost's own upstream sockets (Linux SO_MARK, needs CAP_NET_ADMIN or CAP_NET_RAW) so a redirect rule can "
     "exempt them; kxhost does not start when the mark cannot be set",
     nullptr, H::kNeedsTransparent},
    {"--mode", "N", Number<&H::m_nInspectionMode>,
     "inspectionMode of every connection: 0 client data is outgoing, 1 server data is outgoing, other values are "
     "not inspected",
     "0"},
    {"--handler-id", "N", Number<&H::m_nHandlerId>, "handler id handed to the module", "1"},
    {"--block", "WORD", Append<&H::m_blockWords>,
     "block messages whose text reads as WORD to a person: case, invisible characters, styled and fullwidth "
     "letters, accents and the reordering of right-to-left text do not hide it",
     nullptr, H::kRepeatable, "a non-empty word"}, // an empty word is in every text
    {"--keep-marks", nullptr, ScanFlag<&ScanSettings::bKeepMarks>,
     "accents count in words: a blocked 'cafe' lets 'caf\xc3\xa9' pass, and the other way round"},
    {"--block-confusables", nullptr, ScanFlag<&ScanSettings::bConfusables>,
     "words also match letters that only look alike (Unicode skeletons): Cyrillic letters for Latin ones, "
     "'modern' for 'modem'"},
    {"--legacy-charset", "NAME", LegacyCharsetName,
#ifdef _WIN32
     "what a text that is not UTF-8 is read in: a Windows code page number, or a name (Shift_JIS, ISO-8859-1, "
     "windows-1251, ...)",
#else
     "what a text that is not UTF-8 is read in: an ICU converter name (Shift_JIS, ISO-8859-1, windows-1251, ...) "
     "or a Windows code page number",
#endif
     "windows-1252", H::kReplaces, "a charset name"},
    {"--block-pattern", "REGEX", Append<&H::m_blockPatterns>,
     "block messages whose text matches REGEX (RE2 syntax, linear time; case as written, (?i) ignores it; Linux "
     "build)",
     nullptr, H::kRepeatable, "a non-empty pattern"},
    {"--block-file", "FILE", Text<&H::m_strBlockFile>,
     "words to block, one a line; 're:REGEX' lines are patterns ('#' comments, blank lines ignored)", nullptr, H::kOnce,
     "a path"},
    {"--block-to", "ID", Append<&H::m_blockRecipients>,
     "block every message to recipient ID, ignoring ASCII case and surrounding blanks", nullptr, H::kRepeatable,
     "a non-empty recipient"},
    {"--close-process", "NAME", Close<false>, "configuration entry: a process whose connections to close", nullptr,
     H::kRepeatable, "a non-empty name"},
    {"--close-image", "NAME", Close<true>, "configuration entry: an image whose connections to close", nullptr,
     H::kRepeatable, "a non-empty name"},
    {"--verdicts", "FILE", Text<&H::m_strVerdictsPath>,
     "append one JSON line per scanned message (never its text); reopened on reload, for log rotation", nullptr, 0,
     "a path"},
    {"--max-sessions", "N", Number<&H::m_nMaxSessions, 1>,
     "sessions at once; a connection past them is closed at once and counted", "here: {sessions}, from the {how}",
     H::kPerWorker},
    {"--workers", "N", Number<&H::m_nWorkers, 1, H::kMaxWorkers>,
     "spread the sessions over N worker processes (1 to 64) that accept on one listening socket, each with its "
     "share of --max-sessions and a verdict file FILE-K of its own (Windows build, where Wine fits about 1,800 "
     "session threads in one 32-bit process)",
     "1: this process serves alone", H::kPerWorker},
    {"--as-worker", "K:HANDLE", AsWorker,
     "set by a --workers parent: this process is worker K and accepts on the inherited listening socket HANDLE",
     nullptr, H::kHidden},
    {"--drain-seconds", "N", Number<&H::m_nDrainSeconds>,
     "on quit, stop accepting and let open sessions run this long before closing them (a second quit closes at "
     "once)",
     "10"},
    {"--accept-proxy", nullptr, Flag<&H::m_bAcceptProxy>,
     "every connection starts with a PROXY protocol header (version 1 or 2, as HAProxy's send-proxy and "
     "send-proxy-v2 send it): the client is the header's source and, with --transparent, the server its "
     "destination; a connection without a valid header within 10 s is closed and counted"},
    {"--connect-timeout", "DURATION", Duration<&H::m_nConnectTimeoutMs, 0, 3600000>,
     "give up a connection to the server that has no answer after this long, and close the client's (as HAProxy's "
     "timeout connect; 0: the system's own limit, about two minutes; Linux build, elsewhere only 0 is taken)",
     "10s"},
    {"--idle-timeout", "DURATION", Duration<&H::m_nIdleTimeoutMs, 0, 604800000>,
     "close a session on which no data moved either way for this long (as HAProxy's timeout client and timeout "
     "server; Linux build)",
     "0: never"},
    {"--keepalive", nullptr, Flag<&H::m_bKeepalive>,
     "TCP keepalive on both connections of a session, with the system's intervals, so a peer that vanished without "
     "a word is found out",
     "on", H::kNegatable},
    {"--reload-status", "FILE", Text<&H::m_strReloadStatusPath>,
     "write the result of every reload to FILE, one line replaced whole: 'N ok ...' or 'N failed: REASON', N "
     "counting the reloads ('0 started' at start), for contrib/kxhost-reload (systemctl reload)",
     nullptr, 0, "a path"},
    {"--metrics", "ADDR:PORT", Metrics, "serve Prometheus metrics at http://ADDR:PORT/metrics (Linux build)"},
    {"--control-stdin", nullptr, Flag<&H::m_bControlStdin>,
     "read commands from standard input: disconnect (close every session), reload (re-read the block file, reopen "
     "the verdict file; the next connection asks the module to reload), stats (the counters as one JSON line on "
     "stdout), quit; end of input quits",
     nullptr, H::kPerWorker},
    {"--quiet", nullptr, Flag<&H::m_bQuiet>, "no line per connection on stderr"},
    {"--log-format", "text|json", OneOf<&H::m_logFormat, kLogFormats>,
     "the line per connection on stderr: text, or one JSON object a line (time in RFC 3339 UTC, conn, client, "
     "via, server, outcome, connect_failure, seconds, bytes_from_client, bytes_to_client, scanned, blocked)",
     "text"},
    {"--verbose", nullptr, Flag<&H::m_bVerbose>, "also report every socket the module registers"},
    {"--stack-report", nullptr, Flag<&H::m_bStackReport>,
     "measure the deepest stack use of every session thread and print the largest at exit (paints each session's "
     "stack)"},
    {"--service", "install|uninstall|run", OneOf<&H::m_serviceAction, kServiceActions>,
     "the Windows service 'kxhost' (Windows build): install registers this executable with the other options "
     "given, to start at boot (sc start kxhost or net start kxhost starts it now; its lines go to "
     "kxhost-service.log beside it; a stop drains as a quit does); uninstall stops and removes it; run is what the "
     "service control manager starts",
     nullptr, H::kOnce | H::kPerWorker},
    {"--version", nullptr, Stop<Result::Version>, "show the version and what this build has"},
    {"--help", nullptr, Stop<Result::Help>, "show this text", nullptr, 0, nullptr, "-h"},
};

// The row that arg names; negated when it is the --no- form of a kNegatable flag.
const Option* Find(const std::string& arg, bool& negated) {
    for (const Option& row : kOptions) {
        negated = false;
        if (arg == row.name || (row.alias && arg == row.alias))
            return &row;
        negated =
            (row.flags & HostOptions::kNegatable) && arg.compare(0, 5, "--no-") == 0 && arg.substr(5) == row.name + 2;
        if (negated)
            return &row;
    }
    return nullptr;
}

// The left column of --help.
std::string Spelling(const Option& row) {
    std::string text = (row.flags & HostOptions::kNegatable) ? std::string("--[no-]") + (row.name + 2) : row.name;
    if (row.argument)
        text += std::string(" ") + row.argument;
    return text;
}

void Replace(std::string& text, const std::string& token, const std::string& by) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
}

// Appends line and then paragraph's words to text, in lines of at most kWidth columns (a longer
// word stands alone); continuation lines start at column.
void AppendWrapped(std::string& text, std::string line, const std::string& paragraph, size_t column) {
    size_t start = 0;
    while (start < paragraph.size()) {
        size_t end = paragraph.find(' ', start);
        if (end == std::string::npos)
            end = paragraph.size();
        const std::string word = paragraph.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (line.size() > column && line.size() + 1 + word.size() > kWidth) {
            text += line + "\n";
            line.assign(column, ' ');
        }
        line += (line.size() > column ? " " : "") + word;
    }
    text += line + "\n";
}

} // namespace

HostOptions::Table HostOptions::Options() { return Table{std::begin(kOptions), std::end(kOptions)}; }

std::string HostOptions::Usage(uint32_t defaultSessions, const std::string& how) {
    std::string text =
        "usage: kxhost [options] (--upstream HOST:PORT | --transparent)\n"
        "\n"
        "Loads a protocol handler module and runs every accepted connection through it.\n"
        "\n";
    // Two blanks before the options and at least two after the longest.
    size_t column = 0;
    for (const Option& row : kOptions)
        if (!(row.flags & kHidden))
            column = std::max(column, Spelling(row).size() + 4);
    for (const Option& row : kOptions) {
        if (row.flags & kHidden)
            continue;
        std::string notes;
        if (row.shown)
            notes = std::string("default ") + row.shown;
        if (row.flags & kRepeatable)
            notes += (notes.empty() ? "" : "; ") + std::string("repeatable");
        std::string paragraph = row.help;
        if (!notes.empty())
            paragraph += " (" + notes + ")";
        Replace(paragraph, "{sessions}", std::to_string(defaultSessions));
        Replace(paragraph, "{how}", how);
        std::string line = "  " + Spelling(row);
        line.resize(column, ' ');
        AppendWrapped(text, line, paragraph, column);
    }
    text +=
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

bool HostOptions::ParseDuration(const std::string& text, uint32_t& milliseconds) {
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string unit = digits == std::string::npos ? "s" : text.substr(digits);
    const uint64_t scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : 0;
    uint32_t n = 0;
    if (scale == 0 || !ParseU32(text.substr(0, digits), n) || n * scale > UINT32_MAX)
        return false;
    milliseconds = static_cast<uint32_t>(n * scale);
    return true;
}

HostOptions::Result HostOptions::Parse(int argc, const char* const argv[], bool transparentSupported, HostOptions& out,
                                       std::string& error) {
    bool seen[std::size(kOptions)] = {};
    for (int i = 1; i < argc; ++i) {
        const int first = i;
        const std::string arg = argv[i];
        bool negated = false;
        const Option* row = Find(arg, negated);
        if (!row) {
            error = "unknown option '" + arg + "' (see --help)";
            return Result::Error;
        }
        std::string value = negated ? "no" : "yes";
        if (row->argument) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return Result::Error;
            }
            value = argv[++i];
        }
        bool& again = seen[row - kOptions];
        if (again && (row->flags & kOnce)) {
            error = arg + " given twice";
            return Result::Error;
        }
        if (again && (row->flags & kReplaces))
            out.m_warnings.push_back(arg + " " + value + " replaces an earlier " + arg);
        again = true;
        if (row->nonEmpty && value.empty()) {
            error = arg + " needs " + row->nonEmpty;
            return Result::Error;
        }
        const Result result = row->set(*row, value, out, error);
        if (result != Result::Run)
            return result;
        // What a --workers parent passes on to each worker: all but what it sets per worker.
        if (!(row->flags & kPerWorker))
            out.m_workerArguments.insert(out.m_workerArguments.end(), argv + first, argv + i + 1);
        if (strcmp(row->name, "--service") != 0)
            out.m_serviceArguments.insert(out.m_serviceArguments.end(), argv + first, argv + i + 1);
    }
    for (const Option& row : kOptions) {
        if ((row.flags & kNeedsTransparent) && seen[&row - kOptions] && !transparentSupported) {
            error = std::string(row.name) + " is not supported on this system";
            return Result::Error;
        }
    }
    for (const Option& row : kOptions)
        if (strcmp(row.name, "--connect-timeout") == 0)
            out.m_bConnectTimeoutGiven = seen[&row - kOptions];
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
    // Removing the service needs nothing else.
    if (!out.m_bTransparent && !out.m_bHasUpstream && out.m_serviceAction != ServiceAction::Uninstall) {
        error = "--upstream HOST:PORT or --transparent is required (see --help)";
        return Result::Error;
    }
    return Result::Run;
}
