#include "YmsgPacketBuilder.h"

namespace KxTest {

YmsgPacketBuilder& YmsgPacketBuilder::Pair(const std::string& key, const std::string& value) {
    m_content += key + Sep() + value + Sep();
    m_pairEnds.push_back(m_content.size());
    return *this;
}

std::vector<uint8_t> YmsgPacketBuilder::Header() const {
    const uint16_t length = m_lengthSet ? m_length : static_cast<uint16_t>(m_content.size());
    std::vector<uint8_t> h = {'Y',
                              'M',
                              'S',
                              'G',
                              static_cast<uint8_t>(m_version >> 8),
                              static_cast<uint8_t>(m_version),
                              static_cast<uint8_t>(m_vendor >> 8),
                              static_cast<uint8_t>(m_vendor),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(m_service >> 8),
                              static_cast<uint8_t>(m_service)};
    for (uint32_t v : {m_status, m_session}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back(static_cast<uint8_t>(v >> shift));
    }
    return h;
}

std::vector<uint8_t> YmsgPacketBuilder::Build() const {
    std::vector<uint8_t> bytes = Header();
    bytes.insert(bytes.end(), m_content.begin(), m_content.end());
    return bytes;
}

std::string YmsgPacketBuilder::Text() const {
    const std::vector<uint8_t> bytes = Build();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace KxTest
