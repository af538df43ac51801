#include "YmsgPacket.h"

#include <cstring>
#include <stdexcept>

namespace ymsgpeer {

const char YmsgPacket::kSeparator[3] = "\xC0\x80";

namespace {

void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
}

uint16_t Get16(const char* p) {
    unsigned char b[2];
    std::memcpy(b, p, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t Get32(const char* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }

} // namespace

YmsgPacket& YmsgPacket::Add(const std::string& key, const std::string& value) {
    pairs.emplace_back(key, value);
    return *this;
}

const std::string* YmsgPacket::Find(const std::string& key) const {
    for (const auto& kv : pairs)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

std::string YmsgPacket::Get(int key) const {
    const std::string* v = Find(key);
    return v ? *v : std::string();
}

std::string YmsgPacket::Content() const {
    if (rawContent)
        return *rawContent;
    std::string out;
    for (const auto& kv : pairs) {
        out += kv.first;
        out += kSeparator;
        out += kv.second;
        out += kSeparator;
    }
    return out;
}

std::string YmsgPacket::Encode() const {
    std::string content = Content();
    if (!lengthOverride && content.size() > kMaxContent)
        throw std::length_error("YMSG content exceeds 65535 bytes");
    std::string out;
    out.reserve(kHeaderSize + content.size());
    out += "YMSG";
    Put16(out, version);
    Put16(out, vendor);
    Put16(out, lengthOverride ? *lengthOverride : static_cast<uint16_t>(content.size()));
    Put16(out, service);
    Put32(out, status);
    Put32(out, sessionId);
    out += content;
    return out;
}

uint16_t YmsgPacket::LengthField(const char* header) { return Get16(header + 8); }

std::optional<YmsgPacket> YmsgPacket::Decode(const std::string& bytes) {
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "YMSG") != 0)
        return std::nullopt;
    const char* h = bytes.data();
    YmsgPacket p;
    p.version = Get16(h + 4);
    p.vendor = Get16(h + 6);
    uint16_t length = Get16(h + 8);
    p.service = Get16(h + 10);
    p.status = Get32(h + 12);
    p.sessionId = Get32(h + 16);
    size_t available = bytes.size() - kHeaderSize;
    std::string content = bytes.substr(kHeaderSize, length < available ? length : available);
    if (content.size() != length)
        p.lengthOverride = length;
    ParsePairs(content, &p.pairs);
    p.rawContent = std::move(content);
    return p;
}

bool YmsgPacket::ParsePairs(const std::string& content, std::vector<Pair>* out) {
    out->clear();
    size_t pos = 0;
    for (;;) {
        size_t keyEnd = content.find(kSeparator, pos);
        if (keyEnd == std::string::npos)
            break;
        size_t valueStart = keyEnd + 2;
        size_t valueEnd = content.find(kSeparator, valueStart);
        if (valueEnd == std::string::npos)
            break;
        out->emplace_back(content.substr(pos, keyEnd - pos), content.substr(valueStart, valueEnd - valueStart));
        pos = valueEnd + 2;
    }
    return pos == content.size();
}

} // namespace ymsgpeer
