// One YMSG packet as the peer builds and sees it. Bytes are carried in std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ymsgpeer {

// Header is 20 bytes: "YMSG", version(2), vendor(2), length(2), service(2), status(4),
// session id(4); multi-byte fields big-endian. The content is pairs of decimal key and value,
// each followed by 0xC0 0x80.
class YmsgPacket {
public:
    static constexpr size_t kHeaderSize = 20;
    static constexpr size_t kMaxContent = 0xFFFF;
    static const char kSeparator[3]; // "\xC0\x80"

    using Pair = std::pair<std::string, std::string>;

    uint16_t version = 16;
    uint16_t vendor = 0;
    uint16_t service = 0;
    uint32_t status = 0;
    uint32_t sessionId = 0;
    // Key/value pairs in wire order; keys are text so malformed keys can be sent too.
    std::vector<Pair> pairs;
    // When set, the content exactly as sent or received; Encode() uses it in place of pairs.
    // Decoded packets always carry it so that a re-encode reproduces the received bytes.
    std::optional<std::string> rawContent;
    // When set, written into the length field instead of the content's size (hostile lengths).
    std::optional<uint16_t> lengthOverride;

    YmsgPacket() = default;
    YmsgPacket(uint16_t serviceType, uint32_t statusValue) : service(serviceType), status(statusValue) {}

    YmsgPacket& Add(const std::string& key, const std::string& value);
    YmsgPacket& Add(int key, const std::string& value) { return Add(std::to_string(key), value); }

    // First value of a key, or null when the key is absent.
    const std::string* Find(const std::string& key) const;
    const std::string* Find(int key) const { return Find(std::to_string(key)); }
    // First value of a key, or "" when absent.
    std::string Get(int key) const;

    // The content bytes: rawContent when set, else the pairs joined with separators.
    std::string Content() const;
    // Header plus content. Throws std::length_error when the content exceeds 65535 bytes and no
    // lengthOverride is given.
    std::string Encode() const;

    // Decodes a whole packet (at least 20 bytes, signature "YMSG"); content is whatever follows
    // the header in `bytes`, up to the header's length. Returns nullopt for a bad signature or
    // fewer than 20 bytes.
    static std::optional<YmsgPacket> Decode(const std::string& bytes);

    // Splits content into pairs. A pair counts only when its key and its value are each closed by
    // a separator; returns false when bytes remain after the last complete pair.
    static bool ParsePairs(const std::string& content, std::vector<Pair>* out);

    // Big-endian length field of a 20-byte header (no signature check). Precondition: size >= 20.
    static uint16_t LengthField(const char* header);
};

} // namespace ymsgpeer
