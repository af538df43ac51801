// The host's side of the callback table: scanning with the policy, scan contexts, the
// configuration, error reports and socket registration. The table's functions carry no context
// argument, so one instance at a time is active and reached through a process-wide pointer.
// Every function may be called from several connection threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "HostConfigBlob.h"
#include "HostRecords.h"
#include "HostStats.h"
#include "OwnUpstreams.h"
#include "ScanPolicy.h"
#include "SessionWatch.h"
#include "ThreadCounts.h"
#include "VerdictWriter.h"

class HostCallbacks {
public:
    // What the calling thread's connection saw so far (the module scans on the thread that runs
    // the session), for the host's line about the connection.
    struct Tally {
        uint64_t nScanned = 0;
        uint64_t nBlocked = 0;
        bool bModuleError = false;
        int32_t nLastError = 0;
        // The host's own handle on the last socket the module registered (its upstream), for
        // the connection's line; whoever takes the tally closes it (HostPlatform::CloseBytesHandle).
        SOCKET upstream = INVALID_SOCKET;
    };

    // policy and config must outlive this object; verdicts and stats may be null (stats: counted
    // in a set of its own). handlerId is the id handed to the module (queryConfig expects it plus
    // 10000). Becomes the active instance.
    HostCallbacks(const ScanPolicy& policy, VerdictWriter* verdicts, const HostConfigBlob& config, uint32_t handlerId,
                  bool verbose, HostStats* stats = nullptr);
    ~HostCallbacks();
    HostCallbacks(const HostCallbacks&) = delete;
    HostCallbacks& operator=(const HostCallbacks&) = delete;

    // The table for KxphInit; stays valid for this object's life.
    HostCallbackTable* Table() { return &m_table; }

    // The connection the calling thread serves: contexts it creates belong to that connection.
    static void SetCurrentConnection(uint32_t connection);
    // The calling thread's tally, reset to zero. The caller owns its upstream handle.
    static Tally TakeTally();
    // Every socket the module registers gets this mark (SO_MARK) before it connects.
    void SetUpstreamMark(uint32_t mark);
    // Every socket the module registers gets TCP keepalive before it connects.
    void SetUpstreamKeepalive(bool on) { m_bKeepalive = on; }
    // Every socket the module registers is watched for the connect timeout; watch must outlive
    // this object.
    void SetWatch(SessionWatch* watch) { m_pWatch = watch; }
    // Every socket the module registers is held in own (for a connection of kxhost's own that
    // comes back to it); own must outlive this object.
    void SetOwnUpstreams(OwnUpstreams* own) { m_pOwnUpstreams = own; }

    // The calling thread is done scanning for now: its counting slot goes to the next thread.
    void ThreadDone() { m_counts.Release(); }
    uint64_t ScannedCount() const { return m_counts.Sum(kScannedCount); }
    uint64_t BlockedCount() const { return m_counts.Sum(kBlockedCount); }
    uint64_t RegisteredSocketCount() const { return m_nRegisteredSockets.load(); }
    uint64_t ErrorReportCount() const { return m_nErrorReports.load(); }
    size_t OpenContextCount() const;

    // The callbacks themselves (public for tests; the module reaches them through the table).
    void ReportError(uint32_t handlerId, int32_t code);
    int32_t QueryConfig(uint32_t id, uint32_t zero, void* buffer, uint32_t* size);
    int32_t CloseConnectionByName(const ProcessEntry* entry);
    ScanContext CreateScanContext(uint32_t handlerId);
    void ReleaseScanContext(ScanContext context);
    int32_t Scan(ScanContext context, const ScanRequest* request);
    void RegisterSocket(SOCKET s, uint32_t hostTag);

private:
    static void KXPH_CDECL OnReportError(uint32_t handlerId, int32_t code);
    static int32_t KXPH_CDECL OnQueryConfig(uint32_t id, uint32_t zero, void* buffer, uint32_t* size);
    static int32_t KXPH_CDECL OnCloseConnectionByName(const ProcessEntry* entry);
    static ScanContext KXPH_CDECL OnCreateScanContext(uint32_t handlerId);
    static void KXPH_CDECL OnReleaseScanContext(ScanContext context);
    static int32_t KXPH_CDECL OnScan(ScanContext context, const ScanRequest* request);
    static void KXPH_CDECL OnRegisterSocket(SOCKET s, uint32_t hostTag);

    void ModuleFault(const char* what, unsigned long long value);

    static std::atomic<HostCallbacks*> s_active;

    const ScanPolicy& m_policy;
    VerdictWriter* m_pVerdicts;
    const HostConfigBlob& m_config;
    const uint32_t m_nHandlerId;
    const bool m_bVerbose;
    HostStats m_ownStats;
    HostStats& m_stats;
    HostCallbackTable m_table;
    bool m_bMark = false;
    bool m_bKeepalive = false;
    SessionWatch* m_pWatch = nullptr;
    OwnUpstreams* m_pOwnUpstreams = nullptr;
    uint32_t m_nMark = 0;
    // Said once an episode of failed verdict writes, and at most once a minute (a nearly full disk
    // can let short lines through between long ones); the return of the writes said after it.
    void VerdictFailed(const std::string& error);
    void VerdictWritten();
    std::atomic<bool> m_bVerdictsFailing{false};
    std::mutex m_verdictReportLock;
    bool m_bVerdictFailureSaid = false; // in this episode
    std::chrono::steady_clock::time_point m_lastVerdictReport;
    std::atomic<bool> m_bMarkFailureReported{false};

    // The connection of a live context, or UINT32_MAX; a thread's last answer is reused while no
    // context of any host was released since.
    uint32_t ConnectionOf(ScanContext context) const;

    mutable std::mutex m_contextLock;
    std::map<ScanContext, uint32_t> m_contexts; // context -> connection number
    ScanContext m_nextContext = 1;

    // Scans and blocks, in each scanning thread's own slot.
    static constexpr size_t kScannedCount = 0;
    static constexpr size_t kBlockedCount = 1;
    ThreadCounts m_counts;
    std::atomic<uint64_t> m_nRegisteredSockets{0};
    std::atomic<uint64_t> m_nErrorReports{0};
};
