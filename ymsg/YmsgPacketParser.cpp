#include "YmsgPacketParser.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "DebugLog.h"
#include "YmsgCredentialMask.h"
#include "YmsgKeyNumber.h"
#include "YmsgLogText.h"
#include "YmsgMarkup.h"
#include "YmsgPairWalks.h"
#include "YmsgReaders.h"

namespace {

enum class KeyField { Key1, Key5, Key49 };

struct WantedKey {
    int key;
    KeyField field;
};

// The keys whose values fill the packet's key fields.
const WantedKey kWantedKeys[] = {
    {kYmsgKeyId1, KeyField::Key1},
    {kYmsgKeyId4, KeyField::Key1},
    {kYmsgKeyTarget, KeyField::Key5},
    {kYmsgKeyId49, KeyField::Key49},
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
void StoreIdentity(YmsgPacketInfo& scratch, KeyField field, std::string_view value) {
    switch (field) {
    case KeyField::Key1: CopyToField(scratch.szKey1Value, value); break;
    case KeyField::Key5: CopyToField(scratch.szKey5Value, value); break;
    case KeyField::Key49: CopyToField(scratch.szKey49Value, value); break;
    }
}

} // namespace

const uint8_t* CYmsgPacketParser::GetPacketData(const CYmsgServicePacket& packet, int part, uint32_t* outLength,
                                                KxRecordResult* outResult) {
    *outResult = KX_RECORD_NOTHING;
    if (part == kPartWholePacket) {
        KXLOG(Info, "Get the entire packet");
        *outLength = packet.GetWholePacketSize();
        if (*outLength == 0) {
            KXLOG(Error, "Fail to get packet.");
            return nullptr;
        }
        *outResult = KX_RECORD_OK;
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
        *outResult = KX_RECORD_OK;
        return packet.GetContent();
    }
    return nullptr;
}

bool CYmsgPacketParser::PartView(const CYmsgServicePacket& packet, int part, const char* missing, CYmsgByteView& view) {
    uint32_t length = 0;
    KxRecordResult result = KX_RECORD_NOTHING;
    const uint8_t* bytes = GetPacketData(packet, part, &length, &result);
    if (result != 0 || bytes == nullptr) {
        KXLOG(Error, "%s", missing);
        return false;
    }
    view = CYmsgByteView(bytes, length);
    return true;
}

KxRecordResult CYmsgPacketParser::ParsePacketHeader(CYmsgServicePacket& packet) {
    CYmsgByteView bytes;
    if (!PartView(packet, kPartWholePacket, "No packet for parsing.", bytes))
        return KX_RECORD_NOTHING;
    YmsgPacketInfo scratch = {};
    return DecodeHeader(packet, bytes, scratch);
}

KxRecordResult CYmsgPacketParser::ParseInnerHeader(CYmsgServicePacket& packet, const CYmsgByteView& inner) {
    YmsgPacketInfo scratch = {};
    return DecodeHeader(packet, inner, scratch);
}

KxRecordResult CYmsgPacketParser::DecodeHeader(CYmsgServicePacket& packet, const CYmsgByteView& bytes,
                                               YmsgPacketInfo& scratch) {
    // A header cut short is not decoded at all rather than half-decoded: the length and service
    // type would otherwise come from whatever bytes happen to be there.
    if (!bytes.Has(0, kYmsgHeaderSize)) {
        KXLOG(Error, "Packet too short for parsing. size=[%lu]", static_cast<unsigned long>(bytes.Size()));
        return KX_RECORD_NOTHING;
    }
    // Read into a header of its own (every field is there), not into the scratch's fields: a copy
    // of a record just written in small parts would wait for them.
    uint16_t version = 0;
    YmsgHeader header = {};
    bytes.GetU16BE(kYmsgOffsetVersion, &version);
    header.version = version;
    bytes.GetU16BE(kYmsgOffsetLength, &header.length);
    bytes.GetU16BE(kYmsgOffsetService, &header.service);
    bytes.GetU32BE(kYmsgOffsetStatus, &header.status);
    bytes.GetU32BE(kYmsgOffsetSession, &header.session);
    scratch.header = header;
    packet.SetHeader(header);
    return KX_RECORD_OK;
}

KxRecordResult CYmsgPacketParser::ParseContent(CYmsgServicePacket& packet, const YmsgTextKeys& keys) {
    CYmsgByteView content;
    if (!PartView(packet, kPartContent, "No content for parsing.", content))
        return KX_RECORD_NOTHING;
    YmsgPacketInfo scratch;
    CYmsgServicePacket::ClearInfo(scratch);
    ParseKeyValues(packet, content, scratch, keys);
    return KX_RECORD_OK;
}

void CYmsgPacketParser::ParseKeyValues(CYmsgServicePacket& packet, const CYmsgByteView& content,
                                       YmsgPacketInfo& scratch, const YmsgTextKeys& keys) {
    WalkPairs(packet, content, scratch, keys);
    packet.SetKeyValues(scratch);
}

namespace {

// Calls use(key) for each number the pair's key reads as (twice only when the readers differ).
template <class Use>
void ForEachReading(const YmsgPair& pair, Use use) {
    use(pair.keys[0]);
    if (pair.keys[1] != pair.keys[0])
        use(pair.keys[1]);
}

const int32_t kIdentityKeys[] = {kYmsgKeyId1, kYmsgKeyId4, kYmsgKeyTarget, kYmsgKeyId49, 0};

} // namespace

CYmsgPacketParser::WantedSets::WantedSets(const YmsgTextKeys& keys) : texts(keys.texts), recipients(keys.recipients) {
    const YmsgKeySet identity(kIdentityKeys);
    found.Add(texts);
    found.Add(recipients);
    roles[0] = 0;
    for (int32_t key = 1; key < 256; ++key) {
        const WantedKey* field = identity.Has(key) ? FindWantedKey(key) : nullptr;
        roles[key] =
            static_cast<uint8_t>((field != nullptr ? static_cast<int>(field->field) + 1 : 0) |
                                 (recipients.Has(key) ? kRoleRecipient : 0) | (texts.Has(key) ? kRoleText : 0));
    }
}

void CYmsgPacketParser::WalkPairs(CYmsgServicePacket& packet, const CYmsgByteView& content, YmsgPacketInfo& scratch,
                                  const YmsgTextKeys& keys) {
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
    // The sets of the last keys asked for serve the next packet too (a connection asks for few).
    if (m_pWantedFor != &keys) {
        m_wanted = WantedSets(keys);
        m_pWantedFor = &keys;
    }
    const WantedSets& wanted = m_wanted;
    // Readings beyond the first of each text, and whatever only other walks find: they follow the
    // texts as the module reads them.
    std::vector<std::string> extras;
    const auto use = [&](int32_t key, uint8_t role, const YmsgPair& pair) {
        if (logging)
            KXLOG(Info, "Value found. Value=[%s]", CYmsgLogText::Escape(ValueText(pair.value)).c_str());
        UseValue(packet, scratch, role, key, pair.value, true, extras, pair.plain);
    };
    const bool regular = CYmsgPairWalks::Walk(CYmsgPairWalks::kRows[0], content, [&](const YmsgPair& pair) {
        if (logging)
            KXLOG(Info, "Key found. Key=[%s]", CYmsgLogText::Escape(pair.keyText).c_str());
        // Most keys are wanted by nothing: that is a look-up each, made here.
        const uint8_t role = wanted.RoleOf(pair.keys[0]);
        if (role != 0)
            use(pair.keys[0], role, pair);
        if (pair.keys[1] != pair.keys[0]) {
            const uint8_t other = wanted.RoleOf(pair.keys[1]);
            if (other != 0)
                use(pair.keys[1], other, pair);
        }
    });
    if (!regular) {
        // Written so that readers may walk it differently: what any other walk, or the bound, finds
        // under a text or recipient key counts as well.
        const auto other = [&](int32_t key, const CYmsgByteView& value) {
            if (wanted.texts.Has(key))
                ReadText(packet, key, value, false, extras);
            if (wanted.recipients.Has(key))
                packet.AddRecipient(ValueView(value));
        };
        for (size_t w = 1; w < CYmsgPairWalks::kRowCount; ++w) {
            CYmsgPairWalks::Walk(CYmsgPairWalks::kRows[w], content, [&](const YmsgPair& pair) {
                ForEachReading(pair, [&](int32_t key) { other(key, pair.value); });
            });
        }
        CYmsgPairWalks::Bound(
            content, [&](int32_t key) { return wanted.found.Has(key); }, other);
    }
    for (const std::string& extra : extras)
        packet.AddText(extra);
}

bool CYmsgPacketParser::IsWantedKey(int key) {
    return FindWantedKey(key) != nullptr || IsListedKey(kYmsgMessageTexts, key);
}

void CYmsgPacketParser::HandleKeyValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, int key,
                                       std::string value) {
    static const WantedSets kMessage(kYmsgMessageKeys);
    const uint8_t role = kMessage.RoleOf(key);
    if (role == 0)
        return;
    std::vector<std::string> extras;
    UseValue(packet, scratch, role, key, CYmsgByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size()),
             true, extras);
    for (const std::string& extra : extras)
        packet.AddText(extra);
}

void CYmsgPacketParser::UseValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, uint8_t role, int32_t key,
                                 const CYmsgByteView& value, bool first, std::vector<std::string>& extras, bool plain) {
    if ((role & (kRoleField | kRoleRecipient)) != 0) {
        // A plain value holds no zero byte: it ends where its bytes do.
        const std::string_view id =
            plain ? std::string_view(reinterpret_cast<const char*>(value.Data()), value.Size()) : ValueView(value);
        if ((role & kRoleField) != 0)
            StoreIdentity(scratch, static_cast<KeyField>((role & kRoleField) - 1), id);
        if ((role & kRoleRecipient) != 0)
            packet.AddRecipient(id);
    }
    if ((role & kRoleText) != 0)
        ReadText(packet, key, value, first, extras, plain);
}

void CYmsgPacketParser::ReadText(CYmsgServicePacket& packet, int32_t key, const CYmsgByteView& value, bool first,
                                 std::vector<std::string>& extras, bool knownPlain) {
    // Most chat text holds no markup (nor a zero byte): every reader shows it as it is, where it
    // lies. One look at it tells, the walk's own where it took it.
    const bool plain = knownPlain || CYmsgMarkup::IsPlain(reinterpret_cast<const char*>(value.Data()), value.Size());
    const std::string_view text =
        plain ? std::string_view(reinterpret_cast<const char*>(value.Data()), value.Size()) : ValueView(value);
    // The clean-up's steps, as the log shows them; the texts below do not depend on the log.
    if (first && KXLOG_WRITTEN(Info))
        RemoveFormattingStepwise(std::string(text));
    if (plain) {
        if (first)
            KeepText(packet, key, text);
        else
            extras.emplace_back(text);
        return;
    }
    std::string reading;
    std::vector<std::string> others;
    CYmsgReaders::Readings(text, reading, others);
    if (first)
        KeepText(packet, key, reading);
    else
        extras.push_back(std::move(reading));
    for (std::string& other : others)
        extras.push_back(std::move(other));
}

void CYmsgPacketParser::KeepText(CYmsgServicePacket& packet, int32_t key, std::string_view text) {
    // A message that cannot be stored goes no further than one the scanner could not be shown: the
    // worker closes the session (bad_alloc is its out-of-memory path). The first message of a packet
    // stays; a later, different one is refused by the record and only scanned.
    if (key == kYmsgKeyMessage) {
        const KxRecordResult stored = packet.SetMessage(text.data(), static_cast<uint32_t>(text.size()));
        if (stored == KX_RECORD_NO_MEMORY)
            throw std::bad_alloc();
        // The stored copy is the scan text's too: the text is copied once.
        if (stored == KX_RECORD_OK) {
            packet.AddMessageText();
            return;
        }
    }
    packet.AddText(text);
}

std::string CYmsgPacketParser::ReaderText(std::string value) {
    return CYmsgReaders::Render(CYmsgReaders::kRows[0], value);
}

std::string CYmsgPacketParser::RemoveFormatting(std::string text) {
    // At level 16 the steps are logged erasure by erasure; the text is the linear passes' all the
    // same (both give one result, which the tests and the parser's fuzz target hold them to).
    if (KXLOG_WRITTEN(Info))
        RemoveFormattingStepwise(text);
    if (text.find('<') == std::string::npos && text.find('\x1b') == std::string::npos)
        return text; // nothing to erase: moved out, not copied
    return CYmsgMarkup::Clean(text);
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
