// The growable byte buffer: what is in use survives growing, and the room after it is what grows.
#include "base/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ByteBuffer, GrowingKeepsTheBytesInUse) {
  base::ByteBuffer b;
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.room().empty());
  ASSERT_TRUE(b.reserve(3).has_value());
  ASSERT_GE(b.room().size(), 3u);
  std::memcpy(b.room().data(), "abc", 3);
  b.claim(3);
  // Large enough that the system moves the block rather than extending it where it lies.
  ASSERT_TRUE(b.reserve(1 << 22).has_value());
  EXPECT_EQ(b.capacity(), std::size_t(1) << 22);
  EXPECT_EQ(b.room().size(), (std::size_t(1) << 22) - 3);
  EXPECT_EQ(std::string(b.bytes().begin(), b.bytes().end()), "abc");
  EXPECT_EQ(b.room().data(), b.bytes().data() + 3);
  ASSERT_TRUE(b.reserve(10).has_value());  // never shrinks
  EXPECT_EQ(b.capacity(), std::size_t(1) << 22);
}

TEST(ByteBuffer, MovingHandsTheBytesOver) {
  base::ByteBuffer a;
  ASSERT_TRUE(a.reserve(8).has_value());
  std::memcpy(a.room().data(), "xy", 2);
  a.claim(2);
  const uint8_t* at = a.bytes().data();
  base::ByteBuffer b = std::move(a);
  EXPECT_EQ(b.bytes().data(), at);
  EXPECT_EQ(std::string(b.bytes().begin(), b.bytes().end()), "xy");
}

}  // namespace
