// The one byte buffer of the packet record and the framer: how it grows, what a failed growth
// leaves, and when it gives its storage back.
#include <gtest/gtest.h>

#include <string>

#include "YmsgByteBuffer.h"
#include "YmsgTestSupport.h"

namespace {

std::string Text(const CYmsgByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

TEST(YmsgByteBuffer, AssignTakesExactlyTheRoomAndKeepsItForSmallerBytes) {
    CYmsgByteBuffer b;
    ASSERT_TRUE(b.Assign("hello", 5, true));
    EXPECT_EQ("hello", Text(b));
    EXPECT_EQ(6u, b.Capacity());
    EXPECT_EQ('\0', b.Data()[5]);
    const uint8_t* storage = b.Data();
    ASSERT_TRUE(b.Assign("hi", 2));
    EXPECT_EQ("hi", Text(b));
    EXPECT_EQ(storage, b.Data()) << "no new storage for fewer bytes";
    // Bytes from the buffer itself, as a record that refers to its own copy.
    ASSERT_TRUE(b.Assign(b.Data() + 1, 1));
    EXPECT_EQ("i", Text(b));
}

TEST(YmsgByteBuffer, AppendDoublesWithinItsBoundsAndConsumeKeepsTheRestInOrder) {
    CYmsgByteBuffer b;
    ASSERT_TRUE(b.Append("abc", 3, 8, 64));
    EXPECT_EQ(8u, b.Capacity()) << "the minimum";
    ASSERT_TRUE(b.Append("defghi", 6, 8, 64));
    EXPECT_EQ(16u, b.Capacity()) << "doubled";
    ASSERT_TRUE(b.Append(std::string(60, 'x').data(), 60, 8, 64));
    EXPECT_EQ(69u, b.Capacity()) << "the maximum gives way to what is needed";
    b.Consume(7);
    EXPECT_EQ("hi" + std::string(60, 'x'), Text(b));
    b.Consume(100);
    EXPECT_EQ(0u, b.Size());
}

TEST(YmsgByteBuffer, AFailedGrowthLeavesTheBytesAsTheyWere) {
    CYmsgByteBuffer b;
    ASSERT_TRUE(b.Append("abc", 3, 4, 64));
    {
        ScopedAllocationFailure failure(8);
        EXPECT_FALSE(b.Append("defgh", 5, 4, 64));
        EXPECT_TRUE(failure.Triggered());
    }
    {
        ScopedAllocationFailure failure(11);
        EXPECT_FALSE(b.Assign("0123456789", 10, true));
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ("abc", Text(b));
    EXPECT_EQ(4u, b.Capacity());
}

TEST(YmsgByteBuffer, TrimGivesBackOnlyStorageAboveWhatIsKept) {
    CYmsgByteBuffer b;
    ASSERT_TRUE(b.Assign(std::string(100, 'a').data(), 100));
    b.Trim(100);
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(100u, b.Capacity());
    ASSERT_TRUE(b.Assign(std::string(101, 'a').data(), 101));
    b.Trim(100);
    EXPECT_EQ(0u, b.Capacity());
    EXPECT_EQ(nullptr, b.Data());
}

} // namespace
