// CYmsgPacketParser: decodes the header of a stored packet, walks the content's key/value pairs
// into the packet's key texts and message, and cleans message text of its formatting codes.
// It holds no data: every operation works on the packet it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "YmsgByteView.h"
#include "YmsgServicePacket.h"
#include "YmsgTypes.h"

class CYmsgPacketParser {
public:
    enum Part { kPartWholePacket = 0, kPartContent = 1 };

    CYmsgPacketParser() = default;
    CYmsgPacketParser(const CYmsgPacketParser&) = delete;
    CYmsgPacketParser& operator=(const CYmsgPacketParser&) = delete;
    virtual ~CYmsgPacketParser() = default;

    // Decodes the stored packet's header into the packet. KX_RECORD_OK, or KX_RECORD_NOTHING when no
    // packet is stored or it holds fewer than 20 bytes (then nothing is decoded).
    KxRecordResult ParsePacketHeader(CYmsgServicePacket& packet);
    // Decodes the header of a second packet that starts at inner (its stored bytes from there on)
    // and replaces the packet's header with it. KX_RECORD_OK, or KX_RECORD_NOTHING when fewer than
    // 20 bytes are there.
    KxRecordResult ParseInnerHeader(CYmsgServicePacket& packet, const CYmsgByteView& inner);
    // Walks the packet's content copy (at most the decoded length, never past the stored copy)
    // into the key texts and the message. KX_RECORD_OK, or KX_RECORD_NOTHING when there is no
    // content. Throws std::bad_alloc when the message or the scan text cannot be stored (as do
    // ParseKeyValues and HandleKeyValue).
    // keys: where the content holds a person's text and its recipients (a chat message's by default).
    KxRecordResult ParseContent(CYmsgServicePacket& packet, const YmsgTextKeys& keys = kYmsgMessageKeys);

    // Decodes the 20 header bytes at the start of bytes into scratch and stores them in the
    // packet. KX_RECORD_OK, or KX_RECORD_NOTHING (nothing changed) when fewer than 20 bytes are
    // stored.
    KxRecordResult DecodeHeader(CYmsgServicePacket& packet, const CYmsgByteView& bytes, YmsgPacketInfo& scratch);
    // part 0: the stored packet; part 1: the content. *outLength receives the readable byte count,
    // *outResult KX_RECORD_OK when found, else KX_RECORD_NOTHING (and the result is null). The content pointer can be
    // null with result 0 when the header names a length but no copy exists.
    const uint8_t* GetPacketData(const CYmsgServicePacket& packet, int part, uint32_t* outLength,
                                 KxRecordResult* outResult);
    // The part's bytes as a view; false with `missing` logged as an error when there are none.
    bool PartView(const CYmsgServicePacket& packet, int part, const char* missing, CYmsgByteView& view);
    // Walks the content's pairs: collects the wanted keys into scratch (zeroed by the caller), stores
    // the first key-14 text as the message, adds to the packet's scan record what every reader shows
    // of each text of `keys` and every recipient of `keys`, then copies the key texts into the
    // packet. A content that readers may walk differently (see CYmsgPairWalks) is walked their ways
    // too.
    void ParseKeyValues(CYmsgServicePacket& packet, const CYmsgByteView& content, YmsgPacketInfo& scratch,
                        const YmsgTextKeys& keys = kYmsgMessageKeys);
    // 1, 4, 5, 14, 16 and 49: the keys whose values a chat message is read for.
    static bool IsWantedKey(int key);
    // The value of one key of a chat message, as ParseKeyValues uses it.
    void HandleKeyValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, int key, std::string value);
    // Removes opening font tags, then every bold, italic and underline code, in linear time.
    // When level 16 is written, the steps are logged erasure by erasure as well.
    std::string RemoveFormatting(std::string text);
    // The same, erasure by erasure, each logged at level 16.
    std::string RemoveFormattingStepwise(std::string text);
    // The text the module's own reader shows of a message value (the first row of CYmsgReaders).
    std::string ReaderText(std::string value);

private:
    // What a wanted key's value is used for: a key field (which one, as a number from 1), a
    // recipient, a text.
    enum Role : uint8_t { kRoleField = 0x03, kRoleRecipient = 0x04, kRoleText = 0x08 };

    // The keys a walk looks for: of texts, of recipients; texts or recipients.
    // roles: of each key from 1 to 255 (none for a key not wanted), so that a pair costs one
    // look-up.
    struct WantedSets {
        explicit WantedSets(const YmsgTextKeys& keys);
        uint8_t RoleOf(int32_t key) const { return static_cast<uint32_t>(key) - 1 < 255 ? roles[key] : 0; }
        YmsgKeySet texts, recipients, found;
        uint8_t roles[256];
    };

    void WalkPairs(CYmsgServicePacket& packet, const CYmsgByteView& content, YmsgPacketInfo& scratch,
                   const YmsgTextKeys& keys);
    // A wanted key's value: into the key fields, the recipients, the texts. first: found by the
    // module's walk (its first reading is then one of the packet's first texts, else an extra).
    // plain: the walk already saw that the value holds no markup (false: not known, looked at here).
    // role: the key's (not 0).
    void UseValue(CYmsgServicePacket& packet, YmsgPacketInfo& scratch, uint8_t role, int32_t key,
                  const CYmsgByteView& value, bool first, std::vector<std::string>& extras, bool plain = false);
    void ReadText(CYmsgServicePacket& packet, int32_t key, const CYmsgByteView& value, bool first,
                  std::vector<std::string>& extras, bool plain = false);
    void KeepText(CYmsgServicePacket& packet, int32_t key, std::string_view text);

    const YmsgTextKeys* m_pWantedFor = nullptr;
    WantedSets m_wanted{kYmsgMessageKeys};
};
