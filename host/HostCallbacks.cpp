#include "HostCallbacks.h"

#include <cstdio>
#include <cstring>

#include "HostPlatform.h"

namespace {
thread_local uint32_t t_nConnection = 0;
thread_local HostCallbacks::Tally t_tally;
constexpr size_t kIdBufferBytes = 32;

// The length of the id in its buffer (which may all be read): up to its zero byte, or the first
// kIdBufferBytes - 1 bytes when it holds none. Eight bytes a step: an id is short, and a call of
// memchr cost more than the search.
size_t IdLength(const char* id) {
    for (size_t at = 0; at < kIdBufferBytes; at += 8) {
        uint64_t eight;
        memcpy(&eight, id + at, sizeof eight);
        // Nonzero exactly when one of the eight bytes is zero.
        if (((eight - 0x0101010101010101ULL) & ~eight & 0x8080808080808080ULL) != 0) {
            size_t n = at;
            while (id[n] != 0)
                ++n;
            return n < kIdBufferBytes - 1 ? n : kIdBufferBytes - 1;
        }
    }
    return kIdBufferBytes - 1;
}
// Taken anew by every release of a context and every new host: a context cached under an older
// number may be gone.
std::atomic<uint64_t> g_contextEpoch{1};
struct CachedContext {
    const HostCallbacks* host = nullptr;
    ScanContext context = 0;
    uint64_t epoch = 0;
    uint32_t connection = 0;
};
thread_local CachedContext t_context;
} // namespace

std::atomic<HostCallbacks*> HostCallbacks::s_active{nullptr};

HostCallbacks::HostCallbacks(const ScanPolicy& policy, VerdictWriter* verdicts, const HostConfigBlob& config,
                             uint32_t handlerId, bool verbose, HostStats* stats)
    : m_policy(policy), m_pVerdicts(verdicts), m_config(config), m_nHandlerId(handlerId), m_bVerbose(verbose),
      m_stats(stats ? *stats : m_ownStats) {
    memset(&m_table, 0, sizeof m_table);
    m_table.reportError = &OnReportError;
    m_table.queryConfig = &OnQueryConfig;
    m_table.closeConnectionByName = &OnCloseConnectionByName;
    m_table.createScanContext = &OnCreateScanContext;
    m_table.releaseScanContext = &OnReleaseScanContext;
    m_table.scan = &OnScan;
    m_table.registerSocket = &OnRegisterSocket;
    g_contextEpoch.fetch_add(1);
    s_active.store(this);
}

HostCallbacks::~HostCallbacks() {
    HostCallbacks* self = this;
    s_active.compare_exchange_strong(self, nullptr);
}

void HostCallbacks::SetCurrentConnection(uint32_t connection) { t_nConnection = connection; }

HostCallbacks::Tally HostCallbacks::TakeTally() {
    Tally tally = t_tally;
    t_tally = Tally();
    return tally;
}

void HostCallbacks::SetUpstreamMark(uint32_t mark) {
    m_bMark = true;
    m_nMark = mark;
}

size_t HostCallbacks::OpenContextCount() const {
    std::lock_guard<std::mutex> guard(m_contextLock);
    return m_contexts.size();
}

void HostCallbacks::ModuleFault(const char* what, unsigned long long value) {
    fprintf(stderr, "kxhost: module fault: %s %llu\n", what, value);
    fflush(stderr);
}

void HostCallbacks::ReportError(uint32_t handlerId, int32_t code) {
    ++m_nErrorReports;
    m_stats.ModuleError();
    t_tally.bModuleError = true;
    t_tally.nLastError = code;
    fprintf(stderr, "kxhost: connection %lu: module reported error %ld\n", static_cast<unsigned long>(t_nConnection),
            static_cast<long>(code));
    fflush(stderr);
}

int32_t HostCallbacks::QueryConfig(uint32_t id, uint32_t zero, void* buffer, uint32_t* size) {
    if (id != m_nHandlerId + kQueryConfigIdOffset) {
        ModuleFault("queryConfig for unknown id", id);
        return kHostCallRefused;
    }
    return m_config.Query(buffer, size);
}

int32_t HostCallbacks::CloseConnectionByName(const ProcessEntry* entry) {
    if (entry == nullptr) {
        ModuleFault("closeConnectionByName without an entry", 0);
        return kHostCallRefused;
    }
    const bool image = (entry->flags & kProcessEntryImage) != 0;
    fprintf(stderr, "kxhost: closeConnectionByName %s %s\n", image ? "image" : "process",
            HostConfigBlob::EntryName(*entry).c_str());
    fflush(stderr);
    return 0;
}

ScanContext HostCallbacks::CreateScanContext(uint32_t handlerId) {
    std::lock_guard<std::mutex> guard(m_contextLock);
    ScanContext context;
    do {
        context = m_nextContext++;
        if (m_nextContext == 0)
            m_nextContext = 1; // never 0, and never a live one after wrapping
    } while (m_contexts.count(context) != 0);
    m_contexts[context] = t_nConnection;
    return context;
}

void HostCallbacks::ReleaseScanContext(ScanContext context) {
    size_t erased;
    {
        std::lock_guard<std::mutex> guard(m_contextLock);
        erased = m_contexts.erase(context);
        g_contextEpoch.fetch_add(1, std::memory_order_release);
    }
    if (erased == 0)
        ModuleFault("release of unknown scan context", context);
}

uint32_t HostCallbacks::ConnectionOf(ScanContext context) const {
    const uint64_t epoch = g_contextEpoch.load(std::memory_order_acquire);
    if (t_context.host == this && t_context.context == context && t_context.epoch == epoch)
        return t_context.connection;
    std::lock_guard<std::mutex> guard(m_contextLock);
    auto it = m_contexts.find(context);
    if (it == m_contexts.end())
        return UINT32_MAX;
    // The epoch read before the look-up: a release since then makes the next scan look again.
    t_context = {this, context, epoch, it->second};
    return it->second;
}

int32_t HostCallbacks::Scan(ScanContext context, const ScanRequest* request) {
    const uint32_t connection = ConnectionOf(context);
    if (connection == UINT32_MAX) {
        m_stats.ScannerError();
        ModuleFault("scan with unknown scan context", context);
        return 0;
    }
    if (request == nullptr || request->nKind != kScanRequestKind || request->nCount != 1 ||
        request->nItemSize != sizeof(ScanItem) || request->pItem == nullptr) {
        m_stats.ScannerError();
        ModuleFault("malformed scan request on connection", connection);
        return 0;
    }
    const ScanItem& item = *request->pItem;
    std::string_view to;
    bool idCut = false;
    if (item.pszId != nullptr) {
        to = std::string_view(item.pszId, IdLength(item.pszId));
        // A module that cut the id to fit the buffer says how long it was; one that predates
        // that gives the buffer's own length (or less), which reads as an id whole.
        idCut = item.nIdLength > to.size();
    }

    // The text ends at its terminator or its stated length, whichever comes first: the policy finds
    // which in the look at it that searches it.
    TextExtent extent;
    ScanDecision decision =
        m_policy.DecideTerminated(item.pszText, item.pszText ? item.nTextLength : 0, to, idCut, extent);
    const size_t length = extent.length;
    m_counts.Add(kScannedCount);
    ++t_tally.nScanned;
    m_stats.Scanned();
    if (decision.bBlock) {
        m_counts.Add(kBlockedCount);
        ++t_tally.nBlocked;
        m_stats.Blocked(decision.kind == ScanDecision::Kind::Recipient ? HostStats::BlockKind::Recipient
                        : decision.kind == ScanDecision::Kind::Pattern ? HostStats::BlockKind::Pattern
                                                                       : HostStats::BlockKind::Word);
        if (decision.bIdCut)
            m_stats.CutIdMatched();
    }
    if (m_pVerdicts != nullptr) {
        // Reused by each thread: the record's strings keep their capacity from one verdict to the next.
        thread_local VerdictRecord record;
        GetSystemTime(&record.time);
        record.nConnection = connection;
        record.to.assign(to.data(), to.size());
        record.nLength = static_cast<uint32_t>(length);
        record.bBlocked = decision.bBlock;
        record.bIdCut = decision.bIdCut;
        record.charset = decision.bLegacyCharset ? m_policy.LegacyCharsetName().c_str() : "utf-8";
        if (decision.rule)
            record.rule.assign(*decision.rule);
        else
            record.rule.clear();
        std::string error;
        if (m_pVerdicts->Write(record, error))
            VerdictWritten();
        else
            VerdictFailed(error);
    }
    return decision.bBlock ? kScanVerdictBlock : 0;
}

void HostCallbacks::VerdictFailed(const std::string& error) {
    m_stats.VerdictLost();
    if (m_bVerdictsFailing.exchange(true))
        return;
    std::lock_guard<std::mutex> guard(m_verdictReportLock);
    const auto now = std::chrono::steady_clock::now();
    if (m_lastVerdictReport != std::chrono::steady_clock::time_point() &&
        now - m_lastVerdictReport < std::chrono::minutes(1))
        return;
    m_lastVerdictReport = now;
    m_bVerdictFailureSaid = true;
    fprintf(stderr, "kxhost: %s; verdicts are being lost (counted in verdicts_lost; exit code 3)\n", error.c_str());
    fflush(stderr);
}

void HostCallbacks::VerdictWritten() {
    if (!m_bVerdictsFailing.load(std::memory_order_relaxed) || !m_bVerdictsFailing.exchange(false))
        return;
    std::lock_guard<std::mutex> guard(m_verdictReportLock);
    if (!m_bVerdictFailureSaid)
        return;
    m_bVerdictFailureSaid = false;
    fprintf(stderr, "kxhost: verdicts are written again (%llu lost so far)\n",
            static_cast<unsigned long long>(m_stats.VerdictsLost()));
    fflush(stderr);
}

void HostCallbacks::RegisterSocket(SOCKET s, uint32_t hostTag) {
    ++m_nRegisteredSockets;
    const SOCKET previous = t_tally.upstream;
    t_tally.upstream = HostPlatform::BytesHandle(s);
    // The watch lets go of the previous handle before it is closed.
    if (m_pWatch != nullptr)
        m_pWatch->Connecting(t_nConnection, t_tally.upstream);
    if (m_pOwnUpstreams != nullptr)
        m_pOwnUpstreams->Add(t_nConnection, t_tally.upstream);
    HostPlatform::CloseBytesHandle(previous);
    if (m_bKeepalive)
        HostPlatform::SetKeepalive(s);
    std::string error;
    if (m_bMark && !HostPlatform::MarkSocket(s, m_nMark, error) && !m_bMarkFailureReported.exchange(true)) {
        fprintf(stderr, "kxhost: %s; a redirect rule that exempts the mark will not see it\n", error.c_str());
        fflush(stderr);
    }
    if (m_bVerbose) {
        fprintf(stderr, "kxhost: registerSocket %llu for connection %lu\n", static_cast<unsigned long long>(s),
                static_cast<unsigned long>(hostTag));
        fflush(stderr);
    }
}

// The trampolines: a call that arrives when no host is active (the module kept the table past
// its life) is answered as a failure rather than followed into freed memory.
void KXPH_CDECL HostCallbacks::OnReportError(uint32_t handlerId, int32_t code) {
    if (HostCallbacks* self = s_active.load())
        self->ReportError(handlerId, code);
}
int32_t KXPH_CDECL HostCallbacks::OnQueryConfig(uint32_t id, uint32_t zero, void* buffer, uint32_t* size) {
    HostCallbacks* self = s_active.load();
    return self ? self->QueryConfig(id, zero, buffer, size) : -1;
}
int32_t KXPH_CDECL HostCallbacks::OnCloseConnectionByName(const ProcessEntry* entry) {
    HostCallbacks* self = s_active.load();
    return self ? self->CloseConnectionByName(entry) : -1;
}
ScanContext KXPH_CDECL HostCallbacks::OnCreateScanContext(uint32_t handlerId) {
    HostCallbacks* self = s_active.load();
    return self ? self->CreateScanContext(handlerId) : 0;
}
void KXPH_CDECL HostCallbacks::OnReleaseScanContext(ScanContext context) {
    if (HostCallbacks* self = s_active.load())
        self->ReleaseScanContext(context);
}
int32_t KXPH_CDECL HostCallbacks::OnScan(ScanContext context, const ScanRequest* request) {
    HostCallbacks* self = s_active.load();
    return self ? self->Scan(context, request) : 0;
}
void KXPH_CDECL HostCallbacks::OnRegisterSocket(SOCKET s, uint32_t hostTag) {
    if (HostCallbacks* self = s_active.load())
        self->RegisterSocket(s, hostTag);
}
