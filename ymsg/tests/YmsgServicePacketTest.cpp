#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "YmsgServicePacket.h"
#include "YmsgTestSupport.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void ExpectEmpty(const CYmsgServicePacket& packet) {
    EXPECT_EQ(nullptr, packet.GetWholePacket());
    EXPECT_EQ(0u, packet.GetWholePacketSize());
    EXPECT_EQ(nullptr, packet.GetContent());
    EXPECT_EQ(0u, packet.GetContentSize());
    EXPECT_EQ(0u, packet.GetContentLength());
    EXPECT_EQ(nullptr, packet.GetMessage());
    EXPECT_EQ(0u, packet.GetMessageSize());
    EXPECT_EQ(0u, packet.GetServiceType());
    const YmsgPacketInfo zero = {};
    EXPECT_EQ(0, memcmp(&zero, &packet.GetInfo(), sizeof(zero)));
}

// A packet with every part filled in.
void Fill(CYmsgServicePacket& packet) {
    const std::vector<uint8_t> whole = YmsgPacketBuilder().Pair(14, "hi").Build();
    ASSERT_EQ(0, packet.SetEntirePacketData(whole.data(), static_cast<uint32_t>(whole.size())));
    packet.SetHeader(YmsgHeader{16, 8, 6, 1, 2});
    ASSERT_EQ(0, packet.SetContent(whole.data() + 20, 8));
    ASSERT_EQ(0, packet.SetMessage("hi", 2));
    YmsgPacketInfo info = {};
    memcpy(info.szKey1Value, "alice", 5);
    memcpy(info.szKey5Value, "bob", 3);
    memcpy(info.szKey49Value, "x", 1);
    packet.SetKeyValues(info);
}

TEST(YmsgServicePacket, ConstructedAndResetPacketsAreEmpty) {
    CYmsgServicePacket packet;
    ExpectEmpty(packet);
    Fill(packet);
    ASSERT_NE(nullptr, packet.GetMessage());
    packet.Reset();
    ExpectEmpty(packet);
    // Reset really makes room again: every copy can be made anew.
    Fill(packet);
}

TEST(YmsgServicePacket, HeaderAndKeyTextsAreSetSeparately) {
    CYmsgServicePacket packet;
    packet.SetHeader(YmsgHeader{16, 300, 75, 7, 9});
    YmsgPacketInfo info = {};
    info.header = YmsgHeader{1, 2, 3, 4, 5}; // must not reach the packet
    memcpy(info.szKey5Value, "bob", 3);
    packet.SetKeyValues(info);
    EXPECT_EQ(75, packet.GetServiceType());
    EXPECT_EQ(300u, packet.GetContentLength());
    EXPECT_EQ(7u, packet.GetInfo().header.status);
    EXPECT_EQ("bob", FieldText(packet.GetInfo().szKey5Value));
}

TEST(YmsgServicePacket, EntirePacketDataIsCopiedOnce) {
    CYmsgServicePacket packet;
    const std::vector<uint8_t> first = Bytes("YMSG-first");
    ASSERT_EQ(0, packet.SetEntirePacketData(first.data(), static_cast<uint32_t>(first.size())));
    const uint8_t* stored = packet.GetWholePacket();
    ASSERT_NE(nullptr, stored);
    EXPECT_NE(first.data(), stored);
    EXPECT_EQ(first, std::vector<uint8_t>(stored, stored + packet.GetWholePacketSize()));

    // The stored copy itself with its size is the one call accepted: nothing is copied.
    EXPECT_EQ(0, packet.SetEntirePacketData(stored, packet.GetWholePacketSize()));
    EXPECT_EQ(stored, packet.GetWholePacket());

    // Same bytes from elsewhere, the stored pointer with another size, other bytes: refused.
    const std::vector<uint8_t> second = Bytes("YMSG-second");
    struct Case {
        const char* name;
        const uint8_t* p;
        uint32_t n;
    } cases[] = {
        {"equal bytes, other pointer", first.data(), static_cast<uint32_t>(first.size())},
        {"stored pointer, shorter", stored, packet.GetWholePacketSize() - 1},
        {"other packet", second.data(), static_cast<uint32_t>(second.size())},
        {"null", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KX_RECORD_REFUSED, packet.SetEntirePacketData(c.p, c.n));
        EXPECT_EQ(stored, packet.GetWholePacket());
        EXPECT_EQ(first.size(), packet.GetWholePacketSize());
    }
}

TEST(YmsgServicePacket, EntirePacketDataWithoutZeroByteIsStoredWhole) {
    // An exactly sized heap source without any zero byte: the leaving log line must not read on.
    const std::string text = "YMSG\x01\x01\x01\x01\x01\x01";
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[text.size()]);
    memcpy(bytes.get(), text.data(), text.size());
    CYmsgServicePacket packet;
    ASSERT_EQ(0, packet.SetEntirePacketData(bytes.get(), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(0, memcmp(packet.GetWholePacket(), text.data(), text.size()));
}

TEST(YmsgServicePacket, EmptyOrNullEntirePacketDataStoresNothing) {
    CYmsgServicePacket packet;
    const uint8_t byte = 'Y';
    EXPECT_EQ(0, packet.SetEntirePacketData(&byte, 0));
    EXPECT_EQ(nullptr, packet.GetWholePacket());
    EXPECT_EQ(KX_RECORD_REFUSED, packet.SetEntirePacketData(nullptr, 5));
    EXPECT_EQ(nullptr, packet.GetWholePacket());
    // Still empty, so a real packet is taken afterwards.
    EXPECT_EQ(0, packet.SetEntirePacketData(&byte, 1));
    EXPECT_EQ(1u, packet.GetWholePacketSize());
}

TEST(YmsgServicePacket, ContentIsCopiedOnceAndClearedAlone) {
    CYmsgServicePacket packet;
    const std::vector<uint8_t> content = Bytes(
        "1\xC0\x80"
        "alice\xC0\x80");
    EXPECT_EQ(0, packet.SetContent(content.data(), 0)); // nothing to store
    EXPECT_EQ(nullptr, packet.GetContent());
    ASSERT_EQ(0, packet.SetContent(content.data(), static_cast<uint32_t>(content.size())));
    const uint8_t* stored = packet.GetContent();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(content, std::vector<uint8_t>(stored, stored + packet.GetContentSize()));

    EXPECT_EQ(0, packet.SetContent(content.data(), 0)); // keeps the stored copy
    EXPECT_EQ(stored, packet.GetContent());
    const std::vector<uint8_t> same = content;
    EXPECT_EQ(0, packet.SetContent(same.data(), static_cast<uint32_t>(same.size())));

    std::vector<uint8_t> changed = content;
    changed.back() = 'x';
    EXPECT_EQ(KX_RECORD_REFUSED, packet.SetContent(changed.data(), static_cast<uint32_t>(changed.size())));
    EXPECT_EQ(KX_RECORD_REFUSED, packet.SetContent(content.data(), static_cast<uint32_t>(content.size() - 1)));
    EXPECT_EQ(stored, packet.GetContent());
    EXPECT_EQ(content.size(), packet.GetContentSize());

    ASSERT_EQ(0, packet.SetMessage("hi", 2));
    packet.SetHeader(YmsgHeader{16, 9, 6, 0, 0});
    packet.ClearContent();
    EXPECT_EQ(nullptr, packet.GetContent());
    EXPECT_EQ(0u, packet.GetContentSize());
    EXPECT_STREQ("hi", packet.GetMessage());
    EXPECT_EQ(9u, packet.GetContentLength());
    // Cleared content can be set again (the second packet of a peer-to-peer packet).
    EXPECT_EQ(0, packet.SetContent(changed.data(), static_cast<uint32_t>(changed.size())));
    EXPECT_EQ(changed, std::vector<uint8_t>(packet.GetContent(), packet.GetContent() + packet.GetContentSize()));
}

TEST(YmsgServicePacket, MessageIsTerminatedAndTheFirstOneStays) {
    CYmsgServicePacket packet;
    EXPECT_EQ(KX_RECORD_NOTHING, packet.SetMessage("hi", 0));
    EXPECT_EQ(nullptr, packet.GetMessage());
    EXPECT_EQ(0u, packet.GetMessageSize());

    // Only n characters are taken, and a terminator is added.
    ASSERT_EQ(0, packet.SetMessage("hello world", 5));
    EXPECT_STREQ("hello", packet.GetMessage());
    EXPECT_EQ(5u, packet.GetMessageSize());
    const char* stored = packet.GetMessage();

    EXPECT_EQ(0, packet.SetMessage(std::string("hello").c_str(), 5));
    EXPECT_EQ(KX_RECORD_REFUSED, packet.SetMessage("hellx", 5));
    EXPECT_EQ(KX_RECORD_REFUSED, packet.SetMessage("hello!", 6));
    EXPECT_EQ(KX_RECORD_NOTHING, packet.SetMessage("", 0));
    EXPECT_EQ(stored, packet.GetMessage());
    EXPECT_STREQ("hello", packet.GetMessage());
}

TEST(YmsgServicePacket, FailedAllocationsLeaveThePacketUnchanged) {
    CYmsgServicePacket packet;
    const std::vector<uint8_t> bytes(4093, 'a');
    {
        ScopedAllocationFailure fail(bytes.size());
        EXPECT_EQ(KX_RECORD_NO_MEMORY, packet.SetEntirePacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_TRUE(fail.Triggered());
    }
    {
        ScopedAllocationFailure fail(bytes.size());
        EXPECT_EQ(KX_RECORD_NO_MEMORY, packet.SetContent(bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_TRUE(fail.Triggered());
    }
    {
        // The message copy needs one byte more, for its terminator.
        ScopedAllocationFailure fail(bytes.size() + 1);
        EXPECT_EQ(KX_RECORD_NO_MEMORY,
                  packet.SetMessage(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
        EXPECT_TRUE(fail.Triggered());
    }
    ExpectEmpty(packet);
    // Nothing was stored, so each copy can still be made.
    EXPECT_EQ(0, packet.SetEntirePacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(0, packet.SetContent(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(0, packet.SetMessage(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
}

TEST(YmsgServicePacket, CopyKey5ValueAlwaysTerminates) {
    struct Case {
        const char* name;
        std::string field;
        uint32_t n;
        std::string expected;
    } cases[] = {
        {"short value", "bob", 32, "bob"},
        {"full field", std::string(32, 'k'), 32, std::string(31, 'k')},
        {"small buffer", "bobby", 4, "bob"},
        {"one byte buffer", "bob", 1, ""},
        // A buffer larger than the field: the copy stops at the field's 32 bytes.
        {"large buffer", std::string(32, 'k'), 64, std::string(32, 'k')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CYmsgServicePacket packet;
        YmsgPacketInfo info = {};
        memcpy(info.szKey5Value, c.field.data(), c.field.size());
        packet.SetKeyValues(info);
        std::vector<char> dest(c.n + 1, '#'); // one guard byte past the buffer
        packet.CopyKey5Value(dest.data(), c.n);
        EXPECT_EQ(c.expected, std::string(dest.data()));
        for (uint32_t i = static_cast<uint32_t>(c.expected.size()); i < c.n; ++i)
            EXPECT_EQ('\0', dest[i]) << "byte " << i;
        EXPECT_EQ('#', dest[c.n]);
    }
}

} // namespace
