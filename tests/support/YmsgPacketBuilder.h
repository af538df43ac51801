// The YMSG packet builder of every suite: header fields, key/value pairs, raw bytes and a length
// that may disagree with the content, which the peer's builders (real client traffic) do not make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KxTest {

// Builds a YMSG packet: the 20-byte header (length from the content unless set) and a content of
// key/value pairs, each closed by the separator, plus raw bytes where a test needs them.
class YmsgPacketBuilder {
public:
    // A function, not a static string: test values are built during static initialisation.
    static std::string Sep() { return std::string("\xC0\x80", 2); }

    YmsgPacketBuilder& Version(uint16_t v) {
        m_version = v;
        return *this;
    }
    YmsgPacketBuilder& Vendor(uint16_t v) {
        m_vendor = v;
        return *this;
    } // bytes 6-7, not decoded
    YmsgPacketBuilder& Service(uint16_t s) {
        m_service = s;
        return *this;
    }
    YmsgPacketBuilder& Status(uint32_t s) {
        m_status = s;
        return *this;
    }
    YmsgPacketBuilder& Session(uint32_t s) {
        m_session = s;
        return *this;
    }
    YmsgPacketBuilder& Length(uint16_t n) {
        m_length = n;
        m_lengthSet = true;
        return *this;
    }
    YmsgPacketBuilder& Pair(const std::string& key, const std::string& value);
    YmsgPacketBuilder& Pair(int key, const std::string& value) { return Pair(std::to_string(key), value); }
    YmsgPacketBuilder& Raw(const std::string& bytes) {
        m_content += bytes;
        return *this;
    }

    const std::string& ContentText() const { return m_content; }
    std::vector<uint8_t> Content() const { return std::vector<uint8_t>(m_content.begin(), m_content.end()); }
    std::vector<uint8_t> Header() const;
    std::vector<uint8_t> Build() const;
    // Build() as a string of bytes, for writing to a socket.
    std::string Text() const;
    // Content offsets at which each pair added with Pair ends (after its closing separator).
    const std::vector<size_t>& PairEnds() const { return m_pairEnds; }

private:
    uint16_t m_version = 16;
    uint16_t m_vendor = 0;
    uint16_t m_service = 6;
    uint32_t m_status = 0;
    uint32_t m_session = 0;
    uint16_t m_length = 0;
    bool m_lengthSet = false;
    std::string m_content;
    std::vector<size_t> m_pairEnds;
};

} // namespace KxTest
