#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "YmsgByteView.h"

namespace {

const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC0, 0x80, 0x00, 0x41};

TEST(YmsgByteView, ReadsBigEndianOnlyWithinStoredBytes) {
    CYmsgByteView view(kBytes, sizeof(kBytes));
    uint16_t u16 = 0xFFFF;
    uint32_t u32 = 0xFFFFFFFF;
    ASSERT_TRUE(view.GetU16BE(0, &u16));
    EXPECT_EQ(0x0102, u16);
    ASSERT_TRUE(view.GetU32BE(1, &u32));
    EXPECT_EQ(0x02030405u, u32);
    ASSERT_TRUE(view.GetU16BE(7, &u16));
    EXPECT_EQ(0x0041, u16);

    // One byte short, at the end and with offsets that would wrap around.
    u16 = 0x1234;
    u32 = 0x12345678;
    EXPECT_FALSE(view.GetU16BE(8, &u16));
    EXPECT_FALSE(view.GetU32BE(6, &u32));
    EXPECT_FALSE(view.GetU16BE(std::numeric_limits<size_t>::max(), &u16));
    EXPECT_FALSE(view.Has(2, std::numeric_limits<size_t>::max()));
    EXPECT_EQ(0x1234, u16);
    EXPECT_EQ(0x12345678u, u32);
}

TEST(YmsgByteView, SubIsClampedToStoredBytes) {
    CYmsgByteView view(kBytes, sizeof(kBytes));
    EXPECT_EQ(3u, view.Sub(2, 3).Size());
    EXPECT_EQ(kBytes + 2, view.Sub(2, 3).Data());
    EXPECT_EQ(4u, view.Sub(5, 100).Size());
    EXPECT_EQ(4u, view.Sub(5).Size());
    EXPECT_TRUE(view.Sub(9, 1).Empty());
    EXPECT_TRUE(view.Sub(std::numeric_limits<size_t>::max(), 5).Empty());
    EXPECT_TRUE(CYmsgByteView(nullptr, 10).Empty());
}

TEST(YmsgByteView, FindStaysInsideTheView) {
    const uint8_t sep[] = {0xC0, 0x80};
    CYmsgByteView view(kBytes, sizeof(kBytes));
    EXPECT_EQ(5u, view.Find(sep, 2));
    EXPECT_EQ(5u, view.Find(sep, 2, 5));
    EXPECT_EQ(CYmsgByteView::npos, view.Find(sep, 2, 6));
    // A separator cut by the end of the view is not found.
    EXPECT_EQ(CYmsgByteView::npos, view.Sub(0, 6).Find(sep, 2));
    EXPECT_EQ(CYmsgByteView::npos, view.Find(sep, 0));
    EXPECT_EQ(7u, view.FindByte(0));
    EXPECT_EQ(CYmsgByteView::npos, view.FindByte(0, 8));
    EXPECT_TRUE(view.Matches(5, sep, 2));
    EXPECT_FALSE(view.Matches(8, sep, 2));
}

TEST(YmsgByteView, TextEndsAtZeroOrAtTheEnd) {
    // Exactly sized heap copy: reading a byte too far is caught by the sanitizer build.
    std::unique_ptr<uint8_t[]> noZero(new uint8_t[4]);
    memcpy(noZero.get(), "YMSG", 4);
    EXPECT_EQ("YMSG", CYmsgByteView(noZero.get(), 4).Text());
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\xC0\x80"), CYmsgByteView(kBytes, sizeof(kBytes)).Text());
    EXPECT_EQ("", CYmsgByteView().Text());
}

} // namespace
