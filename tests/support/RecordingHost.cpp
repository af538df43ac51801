#include "RecordingHost.h"

namespace KxTest {

namespace {

// The C callbacks carry no user pointer to the host object.
RecordingHost* g_current = nullptr;

ScanContext KXPH_CDECL CreateContext(uint32_t) { return static_cast<ScanContext>(++g_current->contexts); }
void KXPH_CDECL ReleaseContext(ScanContext) { ++g_current->released; }
int32_t KXPH_CDECL ScanCallback(ScanContext, const ScanRequest* request) { return g_current->Scan(request); }
void KXPH_CDECL RegisterSocket(SOCKET s, uint32_t tag) {
    g_current->lastSocket = s;
    ++g_current->registered;
    g_current->lastTag = tag;
}
void KXPH_CDECL ReportError(uint32_t handlerId, int32_t code) { g_current->Report(handlerId, code); }

} // namespace

RecordingHost::RecordingHost() {
    g_current = this;
    table.createScanContext = CreateContext;
    table.releaseScanContext = ReleaseContext;
    table.scan = ScanCallback;
    table.registerSocket = RegisterSocket;
    table.reportError = ReportError;
}

RecordingHost::~RecordingHost() { g_current = nullptr; }

void RecordingHost::BlockText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockText = text;
    m_block = Block::kEqualText;
}

void RecordingHost::BlockTextContaining(const std::string& fragment, bool ignoringInvisible) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockText = fragment;
    m_block = Block::kContainingText;
    m_bIgnoringInvisible = ignoringInvisible;
}

namespace {

std::string WithoutInvisible(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xAD) {
            i += 2;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[i + 1]);
            const unsigned char d = static_cast<unsigned char>(text[i + 2]);
            if ((b == 0x80 && d >= 0x8B && d <= 0x8F) || (b == 0x81 && d >= 0xA0 && d <= 0xA4)) {
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace

std::vector<RecordedScan> RecordingHost::Scans() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_scans;
}

void RecordingHost::ClearScans() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_scans.clear();
}

std::vector<std::pair<uint32_t, int32_t>> RecordingHost::Reports() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reports;
}

void RecordingHost::ClearReports() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.clear();
}

int32_t RecordingHost::Scan(const ScanRequest* request) {
    ++scanned;
    RecordedScan scan = {};
    scan.kind = request->nKind;
    scan.count = request->nCount;
    scan.itemSize = request->nItemSize;
    const ScanItem* item = request->pItem;
    scan.textIsNull = item->pszText == nullptr;
    if (item->pszText) {
        scan.text.assign(item->pszText, item->nTextLength);
        scan.zeroTerminatedText = item->pszText;
    }
    scan.textLength = item->nTextLength;
    if (item->pszId)
        scan.id = item->pszId;
    scan.idLength = item->nIdLength;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_keepScans)
        m_scans.push_back(scan);
    switch (m_block) {
    case Block::kEqualText: return scan.text == m_blockText ? kScanVerdictBlock : 0;
    case Block::kContainingText: {
        const std::string text =
            m_bIgnoringInvisible ? WithoutInvisible(scan.zeroTerminatedText) : scan.zeroTerminatedText;
        return text.find(m_blockText) != std::string::npos ? kScanVerdictBlock : 0;
    }
    default: return m_verdict;
    }
}

void RecordingHost::Report(uint32_t handlerId, int32_t code) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.emplace_back(handlerId, code);
}

} // namespace KxTest
