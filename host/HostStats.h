// The host's counters: connections, bytes on the clients' connections, scans and verdicts,
// failures, session durations. One source for the stats command, SIGUSR2 and /metrics, so the
// three always agree. Thread-safe; the counting calls take no lock but the session list's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "KxPlatform.h"
#include "ThreadCounts.h"

class HostStats {
public:
    // Upper bounds in seconds of the session duration histogram; a last bucket takes the rest.
    static const double kDurationBounds[];
    static const size_t kDurationBuckets; // the bounds above

    enum class BlockKind { Word, Recipient, Pattern };
    // How a reload ended: Failed keeps the rules in force, and says why.
    enum class ReloadResult { Ok, Failed };
    // Why the module's connection to the server failed: no answer within --connect-timeout (or
    // the system's own limit), or refused (a reset, an unreachable network).
    enum class ConnectFailure { Timeout, Refused };
    // Why a connection was closed instead of relayed: no redirect brought it to --transparent
    // (its destination is kxhost's own address, or netfilter knows none), or it is kxhost's own
    // connection to a server, come back to it.
    enum class NotRelayed { NotRedirected, OwnConnection };

    struct Snapshot {
        uint64_t accepted = 0;     // connections accepted
        uint64_t open = 0;         // sessions running now
        uint64_t refused = 0;      // closed at once: over --max-sessions, or no thread to run them
        uint64_t acceptErrors = 0; // failed accepts (out of descriptors and the like)
        bool bytesCounted = false; // whether this system measures bytes (Linux)
        uint64_t bytesFromClient = 0;
        uint64_t bytesToClient = 0;
        uint64_t scanned = 0;
        uint64_t blockedWord = 0;
        uint64_t blockedRecipient = 0;
        uint64_t blockedPattern = 0;
        uint64_t cutIdMatches = 0;  // of blockedRecipient: through an id the module had cut
        uint64_t scannerErrors = 0; // scan requests the host could not serve (malformed, unknown context)
        uint64_t moduleErrors = 0;  // the module's reportError calls
        uint64_t verdictsLost = 0;  // verdict lines that could not be written
        bool moduleLoaded = false;
        bool listening = false;
        bool rulesLoaded = false;
        uint64_t reloadsOk = 0;
        uint64_t reloadsFailed = 0;
        uint64_t connectTimeouts = 0;     // upstream connects that got no answer in time
        uint64_t connectRefused = 0;      // upstream connects refused or unreachable
        uint64_t sessionsLimit = 0;       // --max-sessions, or the default derived from the limits
        uint64_t proxyHeaderErrors = 0;   // connections closed for want of a valid PROXY header
        uint64_t notRedirected = 0;       // closed: not redirected (NotRelayed::NotRedirected)
        uint64_t ownConnections = 0;      // closed: kxhost's own, come back (NotRelayed::OwnConnection)
        uint32_t worker = 0;              // the worker's number under --workers, 0 alone
        uint64_t durationCounts[16] = {}; // per bucket, not cumulative; index kDurationBuckets: the rest
        uint64_t durationCount = 0;
        double durationSeconds = 0;
    };

    HostStats();
    ~HostStats();
    HostStats(const HostStats&) = delete;
    HostStats& operator=(const HostStats&) = delete;

    void Accepted() { ++m_nAccepted; }
    void Refused() { ++m_nRefused; }
    void AcceptFailed() { ++m_nAcceptErrors; }
    // Counted in the scanning thread's own slot (ThreadCounts): no locked instruction a message.
    void Scanned() { m_scans.Add(kScannedCount); }
    void Blocked(BlockKind kind);
    // The calling thread is done scanning for now (ThreadCounts::Release).
    void ThreadDone() { m_scans.Release(); }
    // A recipient block matched through a cut id (counted as a recipient block too).
    void CutIdMatched() { ++m_nCutIdMatches; }
    void ScannerError() { ++m_nScannerErrors; }
    void ModuleError() { ++m_nModuleErrors; }
    void VerdictLost() { ++m_nVerdictsLost; }
    void SetModuleLoaded(bool loaded) { m_bModuleLoaded = loaded; }
    void Reloaded(ReloadResult result) { ++(result == ReloadResult::Ok ? m_nReloadsOk : m_nReloadsFailed); }
    void ConnectFailed(ConnectFailure why) {
        ++(why == ConnectFailure::Timeout ? m_nConnectTimeouts : m_nConnectRefused);
    }
    void SetSessionsLimit(uint64_t limit) { m_nSessionsLimit = limit; }
    // Readiness (/readyz): accepting connections, and the block rules loaded.
    void SetListening(bool listening) { m_bListening = listening; }
    void SetRulesLoaded(bool loaded) { m_bRulesLoaded = loaded; }
    // The module's file name, for kxhost_build_info.
    void SetModuleName(const std::string& name);
    std::string ModuleName() const;
    void ProxyHeaderRejected() { ++m_nProxyHeaderErrors; }
    void NotRelayedClosed(NotRelayed why) {
        ++(why == NotRelayed::NotRedirected ? m_nNotRedirected : m_nOwnConnections);
    }
    void SetWorker(uint32_t worker) { m_nWorker = worker; }
    uint64_t VerdictsLost() const { return m_nVerdictsLost.load(); }

    // A session starts. bytesHandle: a handle of the host's own on the client's connection
    // (HostPlatform::BytesHandle), INVALID_SOCKET when bytes are not measured. The session list
    // owns it from here and closes it in SessionEnded.
    void SessionStarted(uint32_t connection, SOCKET bytesHandle);
    // The session is over after seconds; its bytes each way are added to the totals and returned.
    void SessionEnded(uint32_t connection, double seconds, uint64_t& fromClient, uint64_t& toClient);

    // The counters now, the bytes of running sessions included.
    Snapshot Take() const;
    // One JSON object on one line.
    static std::string Json(const Snapshot& s);

private:
    std::atomic<uint64_t> m_nAccepted{0};
    std::atomic<uint64_t> m_nRefused{0};
    std::atomic<uint64_t> m_nAcceptErrors{0};
    // Scanned, then the blocks by kind (BlockKind's order).
    static constexpr size_t kScannedCount = 0;
    ThreadCounts m_scans;
    std::atomic<uint64_t> m_nCutIdMatches{0};
    std::atomic<uint64_t> m_nScannerErrors{0};
    std::atomic<uint64_t> m_nModuleErrors{0};
    std::atomic<uint64_t> m_nVerdictsLost{0};
    std::atomic<bool> m_bModuleLoaded{false};
    std::atomic<uint64_t> m_nReloadsOk{0};
    std::atomic<uint64_t> m_nReloadsFailed{0};
    std::atomic<uint64_t> m_nConnectTimeouts{0};
    std::atomic<uint64_t> m_nConnectRefused{0};
    std::atomic<uint64_t> m_nSessionsLimit{0};
    std::atomic<bool> m_bListening{false};
    std::atomic<bool> m_bRulesLoaded{false};
    mutable std::mutex m_nameLock;
    std::string m_strModuleName;
    std::atomic<uint64_t> m_nProxyHeaderErrors{0};
    std::atomic<uint64_t> m_nNotRedirected{0};
    std::atomic<uint64_t> m_nOwnConnections{0};
    std::atomic<uint32_t> m_nWorker{0};

    mutable std::mutex m_sessionLock; // the list, the byte totals and the histogram
    std::map<uint32_t, SOCKET> m_sessions;
    uint64_t m_nBytesFromClient = 0;
    uint64_t m_nBytesToClient = 0;
    uint64_t m_durationCounts[16] = {};
    uint64_t m_nDurationCount = 0;
    double m_durationSeconds = 0;
};
