#include "YmsgServicePacket.h"

#include <cstring>
#include <string>

#include "DebugLog.h"
#include "YmsgCredentialMask.h"
#include "YmsgLogText.h"

namespace {

// Storage kept from one packet to the next, so that a connection of small messages allocates once;
// what a long message needed is given back.
const uint32_t kKeptCapacity = 16 * 1024;

} // namespace

CYmsgServicePacket::CYmsgServicePacket()
    : m_info(), m_pContent(nullptr), m_pWholePacket(nullptr), m_pMessage(nullptr), m_nContentSize(0),
      m_nWholePacketSize(0), m_nMessageSize(0), m_bHasScanText(false), m_nRecipients(0) {
    m_scanText = m_strScanText;
}

CYmsgServicePacket::~CYmsgServicePacket() {}

void CYmsgServicePacket::ClearInfo(YmsgPacketInfo& info) {
    info.header = YmsgHeader();
    memset(info.szKey1Value, 0, sizeof(info.szKey1Value));
    memset(info.szKey5Value, 0, sizeof(info.szKey5Value));
    memset(info.szKey49Value, 0, sizeof(info.szKey49Value));
}

void CYmsgServicePacket::Reset() {
    ClearInfo(m_info);
    m_pContent = nullptr;
    m_contentStorage.Trim(kKeptCapacity);
    m_pWholePacket = nullptr;
    m_wholeStorage.Trim(kKeptCapacity);
    m_pMessage = nullptr;
    m_messageStorage.Trim(kKeptCapacity);
    m_nContentSize = 0;
    m_nWholePacketSize = 0;
    m_nMessageSize = 0;
    m_bHasScanText = false;
    // The scan text keeps its capacity too, as far as the copies do.
    if (m_strScanText.capacity() > kKeptCapacity)
        std::string().swap(m_strScanText);
    else
        m_strScanText.clear();
    m_scanText = m_strScanText;
    m_nRecipients = 0;
    m_texts.clear();
}

void CYmsgServicePacket::ClearContent() {
    m_pContent = nullptr;
    m_nContentSize = 0;
    m_contentStorage.Trim(kKeptCapacity);
}

void CYmsgServicePacket::SetHeader(const YmsgHeader& header) { m_info.header = header; }

void CYmsgServicePacket::SetKeyValues(const YmsgPacketInfo& info) {
    memcpy(m_info.szKey1Value, info.szKey1Value, sizeof(m_info.szKey1Value));
    memcpy(m_info.szKey5Value, info.szKey5Value, sizeof(m_info.szKey5Value));
    memcpy(m_info.szKey49Value, info.szKey49Value, sizeof(m_info.szKey49Value));
}

KxRecordResult CYmsgServicePacket::SetEntirePacketData(const uint8_t* p, uint32_t n) { return StorePacket(p, n, true); }

KxRecordResult CYmsgServicePacket::ReferToEntirePacketData(const uint8_t* p, uint32_t n) {
    return StorePacket(p, n, false);
}

KxRecordResult CYmsgServicePacket::StorePacket(const uint8_t* p, uint32_t n, bool copy) {
    // Both ways log as the copy always did: the trace shows the record, not how it holds the bytes.
    KXLOG(Info, "Entering CYmsgServicePacket::SetEntirePacketData().");
    if (m_pWholePacket == nullptr) {
        // A null source cannot be copied; an empty one leaves the packet empty, since a size of 0
        // is what marks "no packet stored".
        if (p == nullptr && n != 0) {
            KXLOG(Info, "Invalid use of this function");
            return KX_RECORD_REFUSED;
        }
        if (n != 0 && copy) {
            if (!m_wholeStorage.Assign(p, n)) {
                KXLOG(Error, "Fail to allocate memory for content.");
                return KX_RECORD_NO_MEMORY;
            }
            m_pWholePacket = m_wholeStorage.Data();
            m_nWholePacketSize = n;
        } else if (n != 0) {
            m_pWholePacket = p;
            m_nWholePacketSize = n;
        }
    } else if (p != m_pWholePacket || n != m_nWholePacketSize) {
        KXLOG(Info, "Invalid use of this function");
        return KX_RECORD_REFUSED;
    }
    if (KXLOG_WRITTEN(Info)) {
        // The stored bytes need not hold a zero: the text is cut at the stored size. Without a zero
        // in the header it runs on into the content, so credential values are masked as in dumps.
        std::string text = GetWholePacketView().Text();
        CYmsgCredentialMask::Apply(reinterpret_cast<uint8_t*>(&text[0]), text.size());
        KXLOG(Info, "Leaving CYmsgServicePacket::SetEntirePacketData(), m_pWholePacket=%s",
              CYmsgLogText::Escape(text).c_str());
    }
    return KX_RECORD_OK;
}

KxRecordResult CYmsgServicePacket::SetContent(const uint8_t* p, uint32_t n) {
    if (n == 0)
        return KX_RECORD_OK;
    if (m_pContent == nullptr) {
        if (p == nullptr) {
            KXLOG(Info, "invalid function call.");
            return KX_RECORD_REFUSED;
        }
        // Content taken from the stored packet needs no copy of its own: the stored copy lives as
        // long as the content does (both go with Reset).
        if (m_pWholePacket != nullptr && p >= m_pWholePacket && n <= m_nWholePacketSize &&
            static_cast<size_t>(p - m_pWholePacket) <= m_nWholePacketSize - n) {
            m_pContent = p;
            m_nContentSize = n;
            return KX_RECORD_OK;
        }
        if (!m_contentStorage.Assign(p, n)) {
            KXLOG(Error, "Fail to allocate memory for content.");
            return KX_RECORD_NO_MEMORY;
        }
        m_pContent = m_contentStorage.Data();
        m_nContentSize = n;
        return KX_RECORD_OK;
    }
    if (p != nullptr && n == m_nContentSize && memcmp(p, m_pContent, n) == 0)
        return KX_RECORD_OK;
    KXLOG(Info, "invalid function call.");
    return KX_RECORD_REFUSED;
}

KxRecordResult CYmsgServicePacket::SetMessage(const char* p, uint32_t n) {
    if (n == 0)
        return KX_RECORD_NOTHING;
    if (m_pMessage == nullptr) {
        if (p == nullptr) {
            KXLOG(Error, "invalid function call.");
            return KX_RECORD_REFUSED;
        }
        if (!m_messageStorage.Assign(p, n, true)) {
            KXLOG(Info, "Entering CYmsgServicePacket::SetMessage():Fail to allocate memory.");
            return KX_RECORD_NO_MEMORY;
        }
        m_pMessage = reinterpret_cast<char*>(m_messageStorage.Data());
        m_nMessageSize = n;
        return KX_RECORD_OK;
    }
    if (p != nullptr && n == m_nMessageSize && memcmp(p, m_pMessage, n) == 0)
        return KX_RECORD_OK;
    KXLOG(Error, "invalid function call.");
    return KX_RECORD_REFUSED;
}

void CYmsgServicePacket::CopyKey5Value(char* dest, uint32_t n) const {
    if (dest == nullptr || n == 0)
        return;
    memset(dest, 0, n);
    size_t count = n - 1;
    if (count > sizeof(m_info.szKey5Value))
        count = sizeof(m_info.szKey5Value);
    memcpy(dest, m_info.szKey5Value, count);
}

namespace {

// FNV-1a: only to tell texts apart quickly, a match is compared byte by byte.
uint64_t TextHash(std::string_view text) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

bool IsIdBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

void CYmsgServicePacket::AddMessageText() {
    if (m_pMessage == nullptr)
        return;
    if (!m_bHasScanText) {
        m_scanText = std::string_view(m_pMessage, m_nMessageSize);
        m_bHasScanText = true;
        return;
    }
    AddText(std::string_view(m_pMessage, m_nMessageSize));
}

void CYmsgServicePacket::AddText(std::string_view text) {
    if (text.empty())
        return;
    // A second text joins a scan text that is the stored message: from here it is a copy of its own.
    if (m_bHasScanText && m_scanText.data() != m_strScanText.data())
        m_strScanText.assign(m_scanText.data(), m_scanText.size());
    // A text already held is not handed to the scanner twice. The first text is hashed only once a
    // second one comes: a packet of one text pays nothing for this.
    if (m_bHasScanText) {
        if (m_texts.empty())
            m_texts.push_back(TextSpan{TextHash(m_strScanText), 0, static_cast<uint32_t>(m_strScanText.size())});
        const uint64_t hash = TextHash(text);
        for (const TextSpan& known : m_texts) {
            if (known.hash == hash && known.length == text.size() &&
                m_strScanText.compare(known.offset, known.length, text.data(), text.size()) == 0)
                return;
        }
        m_strScanText += '\n';
        m_texts.push_back(
            TextSpan{hash, static_cast<uint32_t>(m_strScanText.size()), static_cast<uint32_t>(text.size())});
    }
    // Appended to what the scan text already holds: its storage serves packet after packet.
    m_strScanText.append(text.data(), text.size());
    m_scanText = m_strScanText;
    m_bHasScanText = true;
}

void CYmsgServicePacket::AddRecipient(std::string_view id) {
    // Blanks around an id are no part of it to the server.
    while (!id.empty() && IsIdBlank(id.front()))
        id.remove_prefix(1);
    while (!id.empty() && IsIdBlank(id.back()))
        id.remove_suffix(1);
    for (size_t i = 0; i < m_nRecipients; ++i) {
        if (m_recipients[i] == id)
            return;
    }
    if (m_nRecipients == m_recipients.size())
        m_recipients.emplace_back(id);
    else if (m_recipients[m_nRecipients] != id) // a connection writes to the same person packet after packet
        m_recipients[m_nRecipients].assign(id.data(), id.size());
    ++m_nRecipients;
}

std::vector<std::string> CYmsgServicePacket::GetRecipients() const {
    return std::vector<std::string>(m_recipients.begin(), m_recipients.begin() + static_cast<ptrdiff_t>(m_nRecipients));
}
