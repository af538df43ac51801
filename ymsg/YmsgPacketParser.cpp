#include "YmsgPacketParser.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "DebugLog.h"
#include "YmsgCredentialMask.h"
#include "YmsgKeyNumber.h"
#include "YmsgLogText.h"
#include "YmsgMarkup.h"

namespace {

enum class KeyField { Key1, Key5, Key49, Message, Text };

struct WantedKey {
    int key;
    KeyField field;
};

const WantedKey kWantedKeys[] = {
    {kYmsgKeyId1, KeyField::Key1},        {kYmsgKeyId4, KeyField::Key1},  {kYmsgKeyTarget, KeyField::Key5},
    {kYmsgKeyMessage, KeyField::Message}, {kYmsgKeyText, KeyField::Text}, {kYmsgKeyId49, KeyField::Key49},
};

const WantedKey* FindWantedKey(int key) {
    for (const WantedKey& entry : kWantedKeys) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

// Zero-fills a key field and copies at most its size of the value; a full field has no terminator.
void CopyToField(char (&field)[kYmsgKeyValueSize], std::string_view value) {
    memset(field, 0, sizeof(field));
    if (!value.empty()) // an empty value may have no bytes at all behind it
        memcpy(field, value.data(), value.size() < sizeof(field) ? value.size() : sizeof(field));
}

// A value as a reader takes it: a zero byte ends it.
std::string ValueText(const CYmsgByteView& value) { return value.Text(); }

std::string_view ValueView(const CYmsgByteView& value) {
    size_t end = value.FindByte(0);
    if (end == CYmsgByteView::npos)
        end = value.Size();
    return std::string_view(reinterpret_cast<const char*>(value.Data()), end);
}

// The identity fields: the sender ids (key 1 or 4), the recipient (5), key 49.
void StoreIdentity(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, KeyField field, std::string_view value) {
    switch (field) {
    case KeyField::Key1: CopyToField(scratch.szKey1Value, value); break;
    case KeyField::Key5:
        CopyToField(scratch.szKey5Value, value);
        packet.AddRecipient(value);
        break;
    case KeyField::Key49: CopyToField(scratch.szKey49Value, value); break;
    case KeyField::Message:
    case KeyField::Text: break;
    }
}

// A message that cannot be stored goes no further than one the scanner could not be shown: the
// worker closes the session (bad_alloc is its out-of-memory path).
void StoreMessage(CYmsgServicePacket& packet, std::string_view message) {
    if (packet.SetMessage(message.data(), static_cast<uint32_t>(message.size())) == KX_RECORD_NO_MEMORY)
        throw std::bad_alloc();
    packet.AddText(message);
}

} // namespace

const uint8_t* CYmsgPacketParser::GetPacketData(const CYmsgServicePacket& packet, int part, uint32_t* outLength,
                                                int* outResult) {
    *outResult = KX_RECORD_NOTHING;
    if (part == kPartWholePacket) {
        KXLOG(Info, "Get the entire packet");
        *outLength = packet.GetWholePacketSize();
        if (*outLength == 0) {
            KXLOG(Error, "Fail to get packet.");
            return nullptr;
        }
        *outResult = 0;
        return packet.GetWholePacket();
    }
    if (part == kPartContent) {
        KXLOG(Info, "Get the content.");
        *outLength = packet.GetContentLength();
        if (*outLength == 0) {
            KXLOG(Error, "Fail to get content.");
            return nullptr;
        }
        // The copy can be shorter than the header says (a packet split across receives): only
        // the stored bytes are handed out.
        if (*outLength > packet.GetContentSize())
            *outLength = packet.GetContentSize();
        *outResult = 0;
        return packet.GetContent();
    }
    return nullptr;
}

bool CYmsgPacketParser::PartView(const CYmsgServicePacket& packet, int part, const char* missing, CYmsgByteView& view) {
    uint32_t length = 0;
    int result = KX_RECORD_NOTHING;
    const uint8_t* bytes = GetPacketData(packet, part, &length, &result);
    if (result != 0 || bytes == nullptr) {
        KXLOG(Error, "%s", missing);
        return false;
    }
    view = CYmsgByteView(bytes, length);
    return true;
}

int CYmsgPacketParser::ParsePacketHeader(CYmsgServicePacket& packet) {
    CYmsgByteView bytes;
    if (!PartView(packet, kPartWholePacket, "No packet for parsing.", bytes))
        return KX_RECORD_NOTHING;
    YmsgPacketInfo scratch = {};
    return DecodeHeader(packet, bytes, scratch);
}

int CYmsgPacketParser::ParseInnerHeader(CYmsgServicePacket& packet, const CYmsgByteView& inner) {
    YmsgPacketInfo scratch = {};
    return DecodeHeader(packet, inner, scratch);
}

int CYmsgPacketParser::DecodeHeader(CYmsgServicePacket& packet, const CYmsgByteView& bytes, YmsgPacketInfo& scratch) {
    // A header cut short is not decoded at all rather than half-decoded: the length and service
    // type would otherwise come from whatever bytes happen to be there.
    if (!bytes.Has(0, kYmsgHeaderSize)) {
        KXLOG(Error, "Packet too short for parsing. size=[%lu]", static_cast<unsigned long>(bytes.Size()));
        return KX_RECORD_NOTHING;
    }
    uint16_t version = 0;
    bytes.GetU16BE(kYmsgOffsetVersion, &version);
    scratch.header.version = version;
    bytes.GetU16BE(kYmsgOffsetLength, &scratch.header.length);
    bytes.GetU16BE(kYmsgOffsetService, &scratch.header.service);
    bytes.GetU32BE(kYmsgOffsetStatus, &scratch.header.status);
    bytes.GetU32BE(kYmsgOffsetSession, &scratch.header.session);
    return packet.SetHeader(scratch.header);
}

int CYmsgPacketParser::ParseContent(CYmsgServicePacket& packet) {
    CYmsgByteView content;
    if (!PartView(packet, kPartContent, "No content for parsing.", content))
        return KX_RECORD_NOTHING;
    YmsgPacketInfo scratch = {};
    return ParseKeyValues(packet, content, scratch);
}

int CYmsgPacketParser::ParseKeyValues(CYmsgServicePacket& packet, const CYmsgByteView& content,
                                      YmsgPacketInfo& scratch) {
    WalkPairs(packet, content, scratch);
    return packet.SetKeyValues(scratch);
}

void CYmsgPacketParser::WalkPairs(CYmsgServicePacket& packet, const CYmsgByteView& content, YmsgPacketInfo& scratch) {
    // The pairs are read over the content's whole length, as the peer at the other end reads them:
    // a zero byte ends only the value that holds it, never the pairs behind it.
    const bool logging = KXLOG_WRITTEN(Info);
    if (logging) {
        // The logged copy hides credential values (a cookie can travel in a message's content).
        std::string shown(reinterpret_cast<const char*>(content.Data()), content.Size());
        CYmsgCredentialMask::ApplyToContent(reinterpret_cast<uint8_t*>(&shown[0]), shown.size());
        KXLOG(Info, "Modified content=[%s]. size=[%d]", CYmsgLogText::Escape(shown).c_str(),
              static_cast<int>(content.Size()));
    }

    size_t pos = 0;
    while (pos < content.Size()) {
        // An empty key (a content that opens with the separator, a doubled one) reads as 0 and
        // the walk goes on, as a peer's does: stopping there would leave the pairs behind it unread.
        const size_t keyEnd = content.Find(kYmsgSeparator, kYmsgSeparatorSize, pos);
        if (keyEnd == CYmsgByteView::npos)
            break;
        const CYmsgByteView keyText = content.Sub(pos, keyEnd - pos);
        if (logging)
            KXLOG(Info, "Key found. Key=[%s]", CYmsgLogText::Escape(keyText).c_str());
        const CYmsgKeyNumber key = CYmsgKeyNumber::Read(keyText);

        const size_t valueStart = keyEnd + kYmsgSeparatorSize;
        // A last value that no separator closes still reaches a peer that reads up to the end.
        size_t valueEnd = content.Find(kYmsgSeparator, kYmsgSeparatorSize, valueStart);
        const bool last = valueEnd == CYmsgByteView::npos;
        if (last)
            valueEnd = content.Size();
        // A key that reads as two numbers (past 32 bits) counts as both.
        const int32_t readings[2] = {key.Value(), key.Truncated()};
        const int count = readings[0] == readings[1] ? 1 : 2;
        for (int r = 0; r < count; ++r) {
            if (!IsWantedKey(readings[r]))
                continue;
            const CYmsgByteView valueBytes = content.Sub(valueStart, valueEnd - valueStart);
            if (!logging) {
                HandleValue(packet, scratch, readings[r], valueBytes);
                continue;
            }
            std::string value = ValueText(valueBytes);
            KXLOG(Info, "Value found. Value=[%s]", CYmsgLogText::Escape(value).c_str());
            HandleKeyValue(packet, scratch, readings[r], std::move(value));
        }
        if (last)
            break;
        pos = valueEnd + kYmsgSeparatorSize;
    }
}

bool CYmsgPacketParser::IsWantedKey(int key) { return FindWantedKey(key) != nullptr; }

void CYmsgPacketParser::HandleKeyValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, int key,
                                       std::string value) {
    const WantedKey* wanted = FindWantedKey(key);
    if (wanted == nullptr)
        return;
    if (wanted->field != KeyField::Message && wanted->field != KeyField::Text) {
        StoreIdentity(packet, scratch, wanted->field, value);
        return;
    }
    // The cleaning's erasures can join what a reader keeps apart: "<" ESC[1m "b x>" is no tag to a
    // reader, which shows the x. So the value as a reader renders it in one pass counts as well.
    // The erasures only shrink the text: when they left its size, they did nothing to join.
    const std::string formatted = RemoveFormatting(value);
    const std::string cleaned = CYmsgMarkup::ReaderText(formatted);
    const std::string direct = formatted.size() == value.size() ? cleaned : CYmsgMarkup::ReaderText(value);
    // Only a renderer of HTML reads "&shy" with no ";" as a hyphen: a reading of its own.
    const std::string html = value.find('&') == std::string::npos ? direct : CYmsgMarkup::ReaderText(value, true);
    const bool utf8 = CYmsgMarkup::IsUtf8(value.data(), value.size());
    const std::string latin1 =
        utf8 ? std::string() : CYmsgMarkup::ReaderText(CYmsgMarkup::Latin1ToUtf8(value.data(), value.size()));
    if (wanted->field == KeyField::Message)
        StoreMessage(packet, cleaned); // refused when a different message is stored: the first stays
    else
        packet.AddText(cleaned);
    if (direct != cleaned)
        packet.AddText(direct);
    if (html != direct && html != cleaned)
        packet.AddText(html);
    if (!utf8)
        packet.AddText(latin1);
}

void CYmsgPacketParser::HandleValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, int key,
                                    const CYmsgByteView& bytes) {
    const WantedKey* wanted = FindWantedKey(key);
    if (wanted == nullptr)
        return;
    if (wanted->field == KeyField::Message || wanted->field == KeyField::Text) {
        // Most chat text holds no markup at all: then it is its own reader text, and it is used
        // where it lies rather than copied and cleaned pass by pass.
        const char* text = reinterpret_cast<const char*>(bytes.Data());
        if (!CYmsgMarkup::IsPlain(text, bytes.Size())) {
            HandleKeyValue(packet, scratch, key, ValueText(bytes));
            return;
        }
        if (wanted->field == KeyField::Message)
            StoreMessage(packet, std::string_view(text, bytes.Size()));
        else
            packet.AddText(std::string_view(text, bytes.Size()));
        if (!CYmsgMarkup::IsUtf8(text, bytes.Size()))
            packet.AddText(CYmsgMarkup::Latin1ToUtf8(text, bytes.Size()));
        return;
    }
    StoreIdentity(packet, scratch, wanted->field, ValueView(bytes));
}

std::string CYmsgPacketParser::ReaderText(std::string value) {
    return CYmsgMarkup::ReaderText(RemoveFormatting(std::move(value)));
}

std::string CYmsgPacketParser::RemoveFormatting(std::string text) {
    // Step by step only when the steps are logged: that loop costs time in proportion to the
    // number of erasures times the length; the linear passes give the same text.
    if (!KXLOG_WRITTEN(Info))
        return CYmsgMarkup::RemoveCodes(CYmsgMarkup::RemoveFontTags(std::move(text)));
    return RemoveFormattingStepwise(std::move(text));
}

std::string CYmsgPacketParser::RemoveFormattingStepwise(std::string text) {
    // Font tags go first and in one pass of their own: a "<font" that only appears once a code
    // is erased below stays in the text.
    for (;;) {
        const size_t open = text.find("<font");
        if (open == std::string::npos)
            break;
        KXLOG(Info, "Find <font tag.\n");
        const size_t close = text.find('>', open);
        if (close == std::string::npos)
            break;
        KXLOG(Info, "Find > tag.\n");
        text.erase(open, close - open + 1);
        KXLOG(Info, "String after erasing=[%s].\n", CYmsgLogText::Escape(text).c_str());
    }
    KXLOG(Info, "String after removing font tag = [%s].\n", CYmsgLogText::Escape(text).c_str());

    // Restarting at the first code after every erasure also removes codes that an erasure joins.
    for (;;) {
        const YmsgFormattingCode* found = nullptr;
        size_t at = std::string::npos;
        for (const YmsgFormattingCode& code : kYmsgFormattingCodes) {
            at = text.find(code.bytes);
            if (at != std::string::npos) {
                found = &code;
                break;
            }
        }
        if (found == nullptr)
            break;
        KXLOG(Info, "%s", found->foundLine);
        text.erase(at, strlen(found->bytes));
        KXLOG(Info, found->erasedLine, CYmsgLogText::Escape(text).c_str());
    }
    KXLOG(Info, "String after removing BOLD, ITALIC, and UNDERLINE prefixand postfix = [%s].\n",
          CYmsgLogText::Escape(text).c_str());
    return text;
}
