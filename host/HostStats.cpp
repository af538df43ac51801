#include "HostStats.h"

#include <cstdio>

#include "HostPlatform.h"

const double HostStats::kDurationBounds[] = {0.01, 0.1, 1, 10, 60, 300, 1800, 3600, 14400, 86400};
const size_t HostStats::kDurationBuckets = sizeof kDurationBounds / sizeof kDurationBounds[0];

static_assert(sizeof HostStats::Snapshot::durationCounts / sizeof(uint64_t) > 10, "room for every bucket and the rest");

HostStats::HostStats() = default;

HostStats::~HostStats() {
    for (auto& session : m_sessions)
        HostPlatform::CloseBytesHandle(session.second);
}

void HostStats::Blocked(BlockKind kind) { m_scans.Add(kScannedCount + 1 + static_cast<size_t>(kind)); }

void HostStats::SessionStarted(uint32_t connection, SOCKET bytesHandle) {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    m_sessions[connection] = bytesHandle;
}

void HostStats::SessionEnded(uint32_t connection, double seconds, uint64_t& fromClient, uint64_t& toClient) {
    fromClient = toClient = 0;
    std::lock_guard<std::mutex> guard(m_sessionLock);
    auto it = m_sessions.find(connection);
    if (it == m_sessions.end())
        return;
    SOCKET handle = it->second;
    m_sessions.erase(it);
    HostPlatform::ConnectionBytes(handle, fromClient, toClient);
    // Closed under the lock: Take must never sample a handle number that was released.
    HostPlatform::CloseBytesHandle(handle);
    m_nBytesFromClient += fromClient;
    m_nBytesToClient += toClient;
    size_t bucket = 0;
    while (bucket < kDurationBuckets && seconds > kDurationBounds[bucket])
        ++bucket;
    ++m_durationCounts[bucket];
    ++m_nDurationCount;
    m_durationSeconds += seconds;
}

void HostStats::SetModuleName(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_nameLock);
    m_strModuleName = name;
}

std::string HostStats::ModuleName() const {
    std::lock_guard<std::mutex> guard(m_nameLock);
    return m_strModuleName;
}

HostStats::Snapshot HostStats::Take() const {
    Snapshot s;
    s.accepted = m_nAccepted.load();
    s.refused = m_nRefused.load();
    s.acceptErrors = m_nAcceptErrors.load();
    s.scanned = m_scans.Sum(kScannedCount);
    s.blockedWord = m_scans.Sum(kScannedCount + 1 + static_cast<size_t>(BlockKind::Word));
    s.blockedRecipient = m_scans.Sum(kScannedCount + 1 + static_cast<size_t>(BlockKind::Recipient));
    s.blockedPattern = m_scans.Sum(kScannedCount + 1 + static_cast<size_t>(BlockKind::Pattern));
    s.cutIdMatches = m_nCutIdMatches.load();
    s.scannerErrors = m_nScannerErrors.load();
    s.moduleErrors = m_nModuleErrors.load();
    s.verdictsLost = m_nVerdictsLost.load();
    s.moduleLoaded = m_bModuleLoaded.load();
    s.listening = m_bListening.load();
    s.rulesLoaded = m_bRulesLoaded.load();
    s.reloadsOk = m_nReloadsOk.load();
    s.reloadsFailed = m_nReloadsFailed.load();
    s.connectTimeouts = m_nConnectTimeouts.load();
    s.connectRefused = m_nConnectRefused.load();
    s.sessionsLimit = m_nSessionsLimit.load();
    s.proxyHeaderErrors = m_nProxyHeaderErrors.load();
    s.notRedirected = m_nNotRedirected.load();
    s.ownConnections = m_nOwnConnections.load();
    s.worker = m_nWorker.load();
    s.bytesCounted = HostPlatform::BytesMeasured();
    std::lock_guard<std::mutex> guard(m_sessionLock);
    s.open = m_sessions.size();
    s.bytesFromClient = m_nBytesFromClient;
    s.bytesToClient = m_nBytesToClient;
    for (const auto& session : m_sessions) {
        uint64_t in = 0;
        uint64_t out = 0;
        if (HostPlatform::ConnectionBytes(session.second, in, out)) {
            s.bytesFromClient += in;
            s.bytesToClient += out;
        }
    }
    for (size_t i = 0; i <= kDurationBuckets; ++i)
        s.durationCounts[i] = m_durationCounts[i];
    s.durationCount = m_nDurationCount;
    s.durationSeconds = m_durationSeconds;
    return s;
}

std::string HostStats::Json(const Snapshot& s) {
    auto number = [](uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); };
    // A worker's line names it: the workers' lines share one stream.
    std::string json = s.worker != 0 ? "{\"worker\": " + number(s.worker) + ", " : std::string("{");
    json += "\"connections_accepted\": " + number(s.accepted);
    json += ", \"sessions_open\": " + number(s.open);
    json += ", \"connections_refused\": " + number(s.refused);
    json += ", \"accept_errors\": " + number(s.acceptErrors);
    // null where the system gives no byte counts (Windows), rather than a zero that looks real.
    json += ", \"bytes_from_client\": " + (s.bytesCounted ? number(s.bytesFromClient) : std::string("null"));
    json += ", \"bytes_to_client\": " + (s.bytesCounted ? number(s.bytesToClient) : std::string("null"));
    json += ", \"messages_scanned\": " + number(s.scanned);
    json += ", \"messages_blocked\": {\"word\": " + number(s.blockedWord) +
            ", \"recipient\": " + number(s.blockedRecipient) + ", \"pattern\": " + number(s.blockedPattern) + "}";
    json += ", \"cut_id_matches\": " + number(s.cutIdMatches);
    json += ", \"scanner_errors\": " + number(s.scannerErrors);
    json += ", \"module_errors\": " + number(s.moduleErrors);
    json += ", \"verdicts_lost\": " + number(s.verdictsLost);
    json += std::string(", \"module_loaded\": ") + (s.moduleLoaded ? "true" : "false");
    json += ", \"sessions_limit\": " + number(s.sessionsLimit);
    json += ", \"proxy_header_errors\": " + number(s.proxyHeaderErrors);
    json += ", \"not_relayed\": {\"not_redirected\": " + number(s.notRedirected) +
            ", \"own_connection\": " + number(s.ownConnections) + "}";
    json += ", \"upstream_connect_failures\": {\"timeout\": " + number(s.connectTimeouts) +
            ", \"refused\": " + number(s.connectRefused) + "}";
    json += ", \"reloads\": {\"ok\": " + number(s.reloadsOk) + ", \"failed\": " + number(s.reloadsFailed) + "}";
    json += ", \"session_seconds\": {\"count\": " + number(s.durationCount);
    char sum[32];
    snprintf(sum, sizeof sum, "%.3f", s.durationSeconds);
    json += std::string(", \"sum\": ") + sum + ", \"buckets\": {";
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= kDurationBuckets; ++i) {
        cumulative += s.durationCounts[i];
        char bound[32];
        if (i < kDurationBuckets)
            snprintf(bound, sizeof bound, "%g", kDurationBounds[i]);
        else
            snprintf(bound, sizeof bound, "+Inf");
        json += std::string(i ? ", " : "") + "\"" + bound + "\": " + number(cumulative);
    }
    json += "}}}";
    return json;
}
