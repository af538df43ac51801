// Wire constants and records of the YMSG protocol as this module reads it.
#pragma once

#include <cstddef>
#include <cstdint>

// Pulled in here so that every unit which sees the packet's GetMessage sees the same name: the
// Windows headers turn it into a macro, and the declaration and its callers must agree on it.
#include "KxPlatform.h"

// Every packet starts with a fixed header; the content of key/value pairs follows it.
inline constexpr uint32_t kYmsgHeaderSize = 20;
inline constexpr uint8_t kYmsgSignature[4] = {'Y', 'M', 'S', 'G'};
inline constexpr uint8_t kYmsgSeparator[2] = {0xC0, 0x80};
inline constexpr size_t kYmsgSeparatorSize = sizeof(kYmsgSeparator);
// Size of each key text field of YmsgPacketInfo.
inline constexpr size_t kYmsgKeyValueSize = 32;

// Offsets of the big-endian header fields that are decoded (bytes 6-7 are not).
enum YmsgHeaderOffset : uint32_t {
    kYmsgOffsetSignature = 0,
    kYmsgOffsetVersion = 4,
    kYmsgOffsetLength = 8,
    kYmsgOffsetService = 10,
    kYmsgOffsetStatus = 12,
    kYmsgOffsetSession = 16,
};

// Key numbers whose values are kept; every other key is stepped over.
enum YmsgKey : int {
    kYmsgKeyId1 = 1,
    kYmsgKeyId4 = 4,    // shares the key-1 field: whichever comes last wins
    kYmsgKeyTarget = 5, // handed to the scanner with the message
    kYmsgKeyMessage = 14,
    kYmsgKeyText = 16, // shown as the message text by several clients
    kYmsgKeyId49 = 49,
};

// Which keys of a content hold a person's text and which the ids it goes to (zero-ended lists).
struct YmsgTextKeys {
    const int32_t* texts;
    const int32_t* recipients;
};

inline constexpr int32_t kYmsgMessageTexts[] = {kYmsgKeyMessage, kYmsgKeyText, 0};
inline constexpr int32_t kYmsgMessageRecipients[] = {kYmsgKeyTarget, 0};
// A chat message's keys: its text under 14 or 16, its recipient under 5.
inline constexpr YmsgTextKeys kYmsgMessageKeys = {kYmsgMessageTexts, kYmsgMessageRecipients};

inline bool IsListedKey(const int32_t* keys, int32_t key) {
    for (; *keys != 0; ++keys) {
        if (*keys == key)
            return true;
    }
    return false;
}

// A set of key numbers, asked about for every pair of a content: a bit for each of the keys 1 to
// 255 (the tables here list no other; a number outside is never in the set).
class YmsgKeySet {
public:
    YmsgKeySet() = default;
    explicit YmsgKeySet(const int32_t* keys) { Add(keys); }
    void Add(const int32_t* keys) {
        for (; *keys != 0; ++keys) {
            if (*keys > 0 && *keys < 256)
                m_bits[*keys >> 6] |= uint64_t(1) << (*keys & 63);
        }
    }
    void Add(const YmsgKeySet& other) {
        for (size_t k = 0; k < 4; ++k)
            m_bits[k] |= other.m_bits[k];
    }
    bool Has(int32_t key) const { return key > 0 && key < 256 && ((m_bits[key >> 6] >> (key & 63)) & 1) != 0; }

private:
    uint64_t m_bits[4] = {0, 0, 0, 0};
};

// The decoded header, in host byte order.
struct YmsgHeader {
    uint32_t version;
    uint16_t length; // content bytes that follow the header
    uint16_t service;
    uint32_t status;
    uint32_t session;
};
static_assert(sizeof(YmsgHeader) == 16, "YmsgHeader layout");
static_assert(offsetof(YmsgHeader, length) == 4 && offsetof(YmsgHeader, service) == 6 &&
                  offsetof(YmsgHeader, status) == 8 && offsetof(YmsgHeader, session) == 12,
              "YmsgHeader field offsets");

// The header and the key texts of one packet. The text fields are zero-filled and take at most
// 32 bytes of a value, so a value of 32 bytes or more leaves no terminator.
struct YmsgPacketInfo {
    YmsgHeader header;
    char szKey1Value[kYmsgKeyValueSize];
    char szKey5Value[kYmsgKeyValueSize];
    char szKey49Value[kYmsgKeyValueSize];
};
static_assert(sizeof(YmsgPacketInfo) == 112, "YmsgPacketInfo layout");
static_assert(offsetof(YmsgPacketInfo, szKey1Value) == 16 && offsetof(YmsgPacketInfo, szKey5Value) == 48 &&
                  offsetof(YmsgPacketInfo, szKey49Value) == 80,
              "YmsgPacketInfo field offsets");

// Where the text to inspect is found for an inspected service type.
enum class YmsgContentSource {
    Own,   // the packet's own content
    Inner, // the content of the second packet that follows the first one's content
};

// Which outbound services are inspected (the "[Inspection] Scope=" setting).
enum class YmsgScope : uint8_t {
    Messages, // the chat messages: 6, 75, 79 ("messages", the default)
    AllText,  // every service that carries a person's text to another person ("all-text")
};

// The keys of a person's text and of its recipients, per kind of service.
inline constexpr int32_t kYmsgInvitationTexts[] = {58, 0};
inline constexpr int32_t kYmsgChatTexts[] = {117, 0};
inline constexpr int32_t kYmsgStatusTexts[] = {19, 0};
inline constexpr int32_t kYmsgFileTexts[] = {kYmsgKeyMessage, kYmsgKeyText, 27, 0};     // 27: the file's name
inline constexpr int32_t kYmsgConferenceRecipients[] = {kYmsgKeyTarget, 52, 53, 57, 0}; // invitees, the room
inline constexpr int32_t kYmsgChatRecipients[] = {kYmsgKeyTarget, 104, 0};              // the room
inline constexpr int32_t kYmsgBuddyRecipients[] = {kYmsgKeyTarget, 7, 0};               // the buddy asked

struct YmsgInspectedService {
    uint16_t service;
    YmsgContentSource source;
    YmsgScope scope; // the narrowest scope that inspects it
    YmsgTextKeys keys;
};

// Service types whose outbound packets are inspected; all others are forwarded untouched.
inline constexpr YmsgInspectedService kYmsgInspectedServices[] = {
    {0x06, YmsgContentSource::Own, YmsgScope::Messages, kYmsgMessageKeys},   // message
    {0x4B, YmsgContentSource::Inner, YmsgScope::Messages, kYmsgMessageKeys}, // peer-to-peer
    {0x4F, YmsgContentSource::Inner, YmsgScope::Messages, kYmsgMessageKeys}, // peer-to-peer
    {0x17, YmsgContentSource::Own, YmsgScope::AllText, kYmsgMessageKeys},    // mass message, a 5 a recipient
    {0x1D, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgMessageTexts, kYmsgConferenceRecipients}},    // conference
    {0x18, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgInvitationTexts, kYmsgConferenceRecipients}}, // invitation
    {0x1C,
     YmsgContentSource::Own,
     YmsgScope::AllText,
     {kYmsgInvitationTexts, kYmsgConferenceRecipients}},                                                // more invited
    {0x1A, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgMessageTexts, kYmsgConferenceRecipients}}, // decline
    {0xA8, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgChatTexts, kYmsgChatRecipients}},     // chat-room comment
    {0x83, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgMessageTexts, kYmsgBuddyRecipients}}, // buddy request
    {0xD6, YmsgContentSource::Own, YmsgScope::AllText, kYmsgMessageKeys}, // authorization request
    {0x03, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgStatusTexts, kYmsgMessageRecipients}}, // status
    {0x0A, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgStatusTexts, kYmsgMessageRecipients}}, // status
    {0xC6, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgStatusTexts, kYmsgMessageRecipients}}, // status
    {0xF0, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgStatusTexts, kYmsgMessageRecipients}}, // status
    {0x46, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgFileTexts, kYmsgMessageRecipients}},   // file transfer
    {0x4D, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgFileTexts, kYmsgMessageRecipients}},   // file transfer
    {0xDC, YmsgContentSource::Own, YmsgScope::AllText, {kYmsgFileTexts, kYmsgMessageRecipients}},   // file transfer
};

// Returns the table entry of a service type that `scope` inspects, or null.
inline const YmsgInspectedService* FindInspectedService(uint16_t service, YmsgScope scope = YmsgScope::Messages) {
    for (const YmsgInspectedService& entry : kYmsgInspectedServices) {
        if (entry.service == service && (entry.scope == YmsgScope::Messages || scope == YmsgScope::AllText))
            return &entry;
    }
    return nullptr;
}
