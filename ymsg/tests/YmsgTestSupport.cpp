#include "YmsgTestSupport.h"

#include <atomic>
#include <cstring>
#include <new>

#include "DebugLog.h"

KxCommon::DebugLog KxCommon::g_debugLog;

YmsgPacketBuilder& YmsgPacketBuilder::Pair(const std::string& key, const std::string& value)
{
    m_content += key + Sep() + value + Sep();
    m_pairEnds.push_back(m_content.size());
    return *this;
}

std::vector<uint8_t> YmsgPacketBuilder::Header() const
{
    const uint16_t length = m_lengthSet ? m_length : static_cast<uint16_t>(m_content.size());
    std::vector<uint8_t> h = {'Y', 'M', 'S', 'G',
                              static_cast<uint8_t>(m_version >> 8), static_cast<uint8_t>(m_version),
                              static_cast<uint8_t>(m_vendor >> 8), static_cast<uint8_t>(m_vendor),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                              static_cast<uint8_t>(m_service >> 8), static_cast<uint8_t>(m_service)};
    for (uint32_t v : {m_status, m_session}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back(static_cast<uint8_t>(v >> shift));
    }
    return h;
}

std::vector<uint8_t> YmsgPacketBuilder::Build() const
{
    std::vector<uint8_t> bytes = Header();
    bytes.insert(bytes.end(), m_content.begin(), m_content.end());
    return bytes;
}

std::string FieldText(const char (&field)[kYmsgKeyValueSize])
{
    size_t n = 0;
    while (n < sizeof(field) && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

namespace {
std::atomic<size_t> g_failSize{0};
std::atomic<bool> g_failArmed{false};
std::atomic<bool> g_failTriggered{false};
} // namespace

ScopedAllocationFailure::ScopedAllocationFailure(size_t size)
{
    g_failTriggered = false;
    g_failSize = size;
    g_failArmed = true;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    g_failArmed = false;
}

bool ScopedAllocationFailure::Triggered() const
{
    return g_failTriggered;
}

// The code under test allocates with new (std::nothrow); this replacement lets a test make one
// such allocation fail. Others are served by the ordinary operator, so delete[] still matches.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failArmed && size == g_failSize) {
        g_failArmed = false;
        g_failTriggered = true;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
