// The host side of the module boundary for tests: a HostCallbackTable whose entries record every
// call, hand out numbered scan contexts and answer scans by a settable policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HostRecords.h"

namespace KxTest {

// One scan request as the host saw it.
struct RecordedScan {
    uint32_t kind;
    uint32_t count;
    uint32_t itemSize;
    bool textIsNull;
    std::string text;               // the nTextLength bytes at pszText
    std::string zeroTerminatedText; // pszText up to its terminating zero
    uint32_t textLength;
    std::string id;
    uint32_t idLength;
};

// One host at a time: the C callbacks find the live instance through a global of the .cpp.
class RecordingHost {
public:
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The table to hand to the handler; a test may replace an entry to fake a failing host.
    HostCallbackTable table = {};
    HostCallbackTable* Table() { return &table; }

    // Every scan gets this verdict (0 until set)...
    void SetVerdict(int32_t verdict) { m_verdict = verdict; }
    // ...or, once one of these is called, only messages whose cleaned text equals text (or
    // contains fragment) are blocked.
    void BlockText(const std::string& text);
    // ignoringInvisible: the text is matched as a reader sees it, without the soft hyphen and the
    // zero-width and direction characters of U+200B-U+200F and U+2060-U+2064 (as a host's policy
    // reads it).
    void BlockTextContaining(const std::string& fragment, bool ignoringInvisible = false);

    // Off: scans are answered and counted but not kept (for load, where they would pile up).
    void KeepScans(bool keep) { m_keepScans = keep; }

    std::vector<RecordedScan> Scans();
    void ClearScans();
    // The reportError calls: handler id and code, in order.
    std::vector<std::pair<uint32_t, int32_t>> Reports();
    void ClearReports();
    int ContextsOpen() const { return contexts - released; }

    std::atomic<int> contexts{0};   // scan contexts handed out
    std::atomic<int> released{0};   // scan contexts given back
    std::atomic<int> registered{0}; // registerSocket calls
    std::atomic<uint32_t> lastTag{0};
    std::atomic<SOCKET> lastSocket{INVALID_SOCKET}; // the socket of the last registerSocket
    std::atomic<int> scanned{0};                    // scan calls

    // The callbacks' entry points (called through the table).
    int32_t Scan(const ScanRequest* request);
    void Report(uint32_t handlerId, int32_t code);

private:
    std::atomic<int32_t> m_verdict{0};
    std::atomic<bool> m_keepScans{true};
    std::mutex m_lock;
    enum class Block { kByVerdict, kEqualText, kContainingText };
    Block m_block = Block::kByVerdict;
    std::string m_blockText;
    bool m_bIgnoringInvisible = false;
    std::vector<RecordedScan> m_scans;
    std::vector<std::pair<uint32_t, int32_t>> m_reports;
};

} // namespace KxTest
