// CYmsgServicePacket: the record of one YMSG packet while it is inspected. It keeps the bytes
// taken from the socket (a copy, or a reference to bytes the caller keeps), the decoded header,
// three key texts, the content (inside those bytes when it was taken from there, else a copy of
// its own) and the cleaned message text. One object serves a whole connection: it is reset
// between packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ResultCodes.h"
#include "YmsgByteBuffer.h"
#include "YmsgByteView.h"
#include "YmsgTypes.h"

class CYmsgServicePacket {
public:
    CYmsgServicePacket();
    virtual ~CYmsgServicePacket();
    CYmsgServicePacket(const CYmsgServicePacket&) = delete;
    CYmsgServicePacket& operator=(const CYmsgServicePacket&) = delete;

    // Back to the empty state: the header and key texts zero, no packet, content or message held.
    // The storage of the copies (and of the scan text) is kept for the next packet unless it
    // outgrew 16 KiB.
    void Reset();
    // Drops the content only (its storage kept as by Reset).
    void ClearContent();

    // Copies the whole header / only the three key texts (the header stays).
    void SetHeader(const YmsgHeader& header);
    void SetKeyValues(const YmsgPacketInfo& info);

    // Each copy is made once between two Resets; a refused or failed call changes nothing.
    // SetEntirePacketData: copies n bytes. Once a packet is stored only the stored copy itself with
    //   its own size is accepted (nothing is copied). KX_RECORD_OK, KX_RECORD_REFUSED,
    //   KX_RECORD_NO_MEMORY.
    KxRecordResult SetEntirePacketData(const uint8_t* p, uint32_t n);
    // As SetEntirePacketData, but the record refers to the caller's bytes instead of copying them:
    // they must stay unchanged until the next Reset (a framer's unit until its next call). Never
    // KX_RECORD_NO_MEMORY.
    KxRecordResult ReferToEntirePacketData(const uint8_t* p, uint32_t n);
    // SetContent: n = 0 is accepted and keeps a stored copy; a second call must repeat the stored
    //   bytes. The copy has no terminator. KX_RECORD_OK, _REFUSED, _NO_MEMORY.
    KxRecordResult SetContent(const uint8_t* p, uint32_t n);
    // SetMessage: stores n characters and a terminator; a second call must repeat the stored text.
    //   KX_RECORD_OK, KX_RECORD_NOTHING (n = 0, nothing stored), _REFUSED, _NO_MEMORY.
    KxRecordResult SetMessage(const char* p, uint32_t n);

    const uint8_t* GetWholePacket() const { return m_pWholePacket; }
    uint32_t GetWholePacketSize() const { return m_nWholePacketSize; }
    CYmsgByteView GetWholePacketView() const { return CYmsgByteView(m_pWholePacket, m_nWholePacketSize); }
    const uint8_t* GetContent() const { return m_pContent; }
    // The decoded header's length: what the content should hold, not what is stored.
    uint32_t GetContentLength() const { return m_info.header.length; }
    // The bytes actually held by the content copy.
    uint32_t GetContentSize() const { return m_nContentSize; }
    CYmsgByteView GetContentView() const { return CYmsgByteView(m_pContent, m_nContentSize); }
    const char* GetMessage() const { return m_pMessage; }
    uint32_t GetMessageSize() const { return m_nMessageSize; }
    uint16_t GetServiceType() const { return m_info.header.service; }
    const YmsgPacketInfo& GetInfo() const { return m_info; }

    // Zeroes info a part at a time: for the record as a whole the compiler emits a string
    // instruction whose start-up costs more than the few stores (this runs once or twice a packet).
    static void ClearInfo(YmsgPacketInfo& info);

    // Zero-fills dest[0..n) and copies the first n - 1 bytes of the key-5 field into it (never more
    // than the field holds), so the result is always zero-terminated.
    void CopyKey5Value(char* dest, uint32_t n) const;

    // The scan record: what the scanner is shown of the packet. Every distinct text that is not
    // empty joins the scan text, after a line feed when one is there; every distinct recipient is
    // kept once, whole, without the blanks around it (a scan item carries its first 31 bytes and its
    // whole length). Cleared by Reset.
    void AddText(std::string_view text);
    // AddText of the stored message (SetMessage's): a packet whose only text it is shows the
    // scanner the stored copy itself, so its text is copied once.
    void AddMessageText();
    void AddRecipient(std::string_view id);
    // The scan text; a zero byte follows it (it may be handed on as a zero-terminated text).
    // Valid until the next change of the record.
    std::string_view GetScanText() const { return m_scanText; }
    size_t GetRecipientCount() const { return m_nRecipients; }
    // i < GetRecipientCount().
    const std::string& GetRecipient(size_t i) const { return m_recipients[i]; }
    // The recipients as a list of their own (a copy, for callers outside the message path).
    std::vector<std::string> GetRecipients() const;

private:
    KxRecordResult StorePacket(const uint8_t* p, uint32_t n, bool copy);

    YmsgPacketInfo m_info;
    const uint8_t* m_pContent;     // into m_contentStorage, or into the stored packet it was taken from
    const uint8_t* m_pWholePacket; // into m_wholeStorage, or the caller's bytes
    char* m_pMessage;              // into m_messageStorage
    uint32_t m_nContentSize;
    uint32_t m_nWholePacketSize;
    uint32_t m_nMessageSize;
    // Where the copies of the stored bytes, the content and the message live (kept across Reset).
    CYmsgByteBuffer m_wholeStorage;
    CYmsgByteBuffer m_contentStorage;
    CYmsgByteBuffer m_messageStorage;
    // Where the scan text lies: the stored message, or m_strScanText.
    std::string_view m_scanText;
    // A text was added, an empty one too: the next goes behind a line feed.
    bool m_bHasScanText;
    std::string m_strScanText;
    // Where each text of the scan text lies, once there are two (see AddText).
    struct TextSpan {
        uint64_t hash;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<TextSpan> m_texts;
    // The first m_nRecipients entries are the recipients; the rest keep their storage for the next
    // packet, so that a recipient costs a copy, not an allocation.
    std::vector<std::string> m_recipients;
    size_t m_nRecipients;
};
