#include "YmsgPacketText.h"

#include <cstdio>

namespace ymsgpeer {

namespace {

const char* const kCredentialKeys[] = {"6", "59", "96", "277", "278", "307"};

std::string Printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool IsCredentialKey(const std::string& key) {
    for (const char* k : kCredentialKeys)
        if (key == k)
            return true;
    return false;
}

std::string DescribePacket(const YmsgPacket& packet) {
    std::string content = packet.Content();
    size_t length = packet.lengthOverride ? *packet.lengthOverride : content.size();
    std::string out = "service=" + std::to_string(packet.service) + " len=" + std::to_string(length);
    size_t used = 0;
    for (const auto& kv : packet.pairs) {
        out += ' ';
        out += Printable(kv.first);
        out += '=';
        out += IsCredentialKey(kv.first) ? std::string("***") : Printable(kv.second);
        used += kv.first.size() + kv.second.size() + 4;
    }
    if (used < content.size())
        out += " tail=" + std::to_string(content.size() - used);
    return out;
}

} // namespace ymsgpeer
