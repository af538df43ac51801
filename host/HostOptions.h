// The command line of kxhost: what to load, where to listen, where to relay, the scanning policy
// and the configuration handed to the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScanPolicy.h"

class HostOptions {
public:
    // One entry of the module's configuration, in command-line order.
    struct CloseEntry {
        bool bImage;      // --close-image (else --close-process)
        std::string name; // as typed (ANSI on Windows, UTF-8 on Linux)
    };

    enum class Result { Run, Help, Version, Error };

    // One row of the option table: Parse reads the command line through it and Usage writes
    // --help from it. Adding an option is a row in HostOptions.cpp and the field it sets.
    struct Option {
        // Applies one occurrence. value: the argument (for a flag: "yes", or "no" for --no-NAME).
        // Returns Run to go on, Error with a one-line reason in error, or what Parse returns at once.
        using Setter = Result (*)(const Option& row, const std::string& value, HostOptions& out, std::string& error);

        const char* name;     // "--listen"
        const char* argument; // the argument's name in --help ("ADDR:PORT"); nullptr: a flag
        Setter set;
        const char* help;            // one paragraph; Usage wraps it
        const char* shown = nullptr; // the default as --help states it; nullptr: none stated
        uint32_t flags = 0;
        const char* nonEmpty = nullptr; // refuses an empty argument: "NAME needs " + nonEmpty
        const char* alias = nullptr;    // another spelling ("-h")
    };
    // Option::flags. An option without kRepeatable, kReplaces or kOnce keeps its last occurrence.
    static constexpr uint32_t kRepeatable = 1;       // each occurrence adds one; --help says so
    static constexpr uint32_t kReplaces = 2;         // a second occurrence warns, then holds
    static constexpr uint32_t kOnce = 4;             // a second occurrence is an error
    static constexpr uint32_t kNeedsTransparent = 8; // refused where transparent mode cannot work
    static constexpr uint32_t kPerWorker = 16;       // a --workers parent sets it for each worker itself
    static constexpr uint32_t kHidden = 32;          // not in --help (set by a --workers parent)
    static constexpr uint32_t kNegatable = 64;       // a flag that --no-NAME turns off again

    // The rows in --help's order (which is also the order of the refusals after the loop).
    struct Table {
        const Option* first;
        const Option* last;
        const Option* begin() const { return first; }
        const Option* end() const { return last; }
    };
    static Table Options();

    static constexpr uint32_t kMaxWorkers = 64;

    // argv[0] is the program; argv holds argc entries. transparentSupported: whether
    // --transparent can work on this system. Fills out (starting from the defaults) and returns
    // Run, Help (--help seen), Version (--version seen) or Error with a one-line reason in error.
    // Warnings about options that replaced earlier ones go to m_warnings.
    static Result Parse(int argc, const char* const argv[], bool transparentSupported, HostOptions& out,
                        std::string& error);
    // "host:port" or "[v6]:port" (an IPv6 address needs the brackets); port 0-65535, decimal.
    static bool ParseEndpoint(const std::string& text, std::string& host, uint16_t& port, std::string& error);
    // A duration: decimal digits and a unit, "ms", "s" or "m" ("s" when none). False when the text
    // is none or the milliseconds do not fit 32 bits.
    static bool ParseDuration(const std::string& text, uint32_t& milliseconds);
    // The help text; defaultSessions and how: --max-sessions' default here and what it came from.
    static std::string Usage(uint32_t defaultSessions, const std::string& how);
    // "kxhost VERSION" and what this build has (metrics, patterns, transparent mode).
    static std::string Version(bool metrics, bool patterns, bool transparent);
    // Worker number's own file for path: "-NUMBER" before the file name's extension (or at its
    // end when it has none), so "v.jsonl" is "v-2.jsonl" for worker 2.
    static std::string WorkerFileName(const std::string& path, uint32_t number);

    std::string m_strModulePath; // empty: the default module beside the executable
    std::string m_strListenHost = "127.0.0.1";
    uint16_t m_nListenPort = 5050;
    bool m_bHasUpstream = false;
    std::string m_strUpstreamHost;
    uint16_t m_nUpstreamPort = 0;
    bool m_bTransparent = false;
    uint32_t m_nInspectionMode = 0;
    uint32_t m_nHandlerId = 1;
    std::vector<std::string> m_blockWords;
    std::string m_strBlockFile; // empty: none
    std::vector<std::string> m_blockRecipients;
    std::vector<CloseEntry> m_closeEntries;
    std::string m_strVerdictsPath; // empty: none
    std::vector<std::string> m_blockPatterns;
    ScanSettings m_scan; // how texts and words are read
    bool m_bHasMetrics = false;
    std::string m_strMetricsHost;
    uint16_t m_nMetricsPort = 0;
    uint32_t m_nDrainSeconds = 10;
    uint32_t m_nConnectTimeoutMs = 10000; // 0: the system's own
    bool m_bConnectTimeoutGiven = false;  // on the command line, not the default
    uint32_t m_nIdleTimeoutMs = 0;        // 0: none
    bool m_bKeepalive = true;
    bool m_bAcceptProxy = false;
    std::string m_strReloadStatusPath; // empty: none
    enum class LogFormat { Text, Json };
    // --service ACTION (Windows build): what to do as or about the Windows service.
    enum class ServiceAction { None, Install, Uninstall, Run };
    ServiceAction m_serviceAction = ServiceAction::None;
    // The arguments as given but --service ACTION: the service's own command line.
    std::vector<std::string> m_serviceArguments;
    LogFormat m_logFormat = LogFormat::Text;
    uint32_t m_nMaxSessions = 0; // 0: derived from the system's limits
    bool m_bHasMark = false;
    uint32_t m_nMark = 0;
    bool m_bControlStdin = false;
    bool m_bVerbose = false;
    bool m_bQuiet = false;
    bool m_bStackReport = false;
    // --workers: worker processes sharing the listening socket (1: this process serves alone).
    uint32_t m_nWorkers = 1;
    // --as-worker K:HANDLE, given by a --workers parent only: this process is worker K (from 1)
    // and accepts on the inherited listening socket HANDLE; its verdict file is its own
    // (WorkerFileName).
    bool m_bWorker = false;
    uint32_t m_nWorkerNumber = 0;
    uint32_t m_nWorkerListener = 0;
    // The arguments as given, without those the --workers parent sets for each worker itself
    // (kPerWorker: --workers, --max-sessions, --control-stdin).
    std::vector<std::string> m_workerArguments;
    std::vector<std::string> m_warnings;
};
