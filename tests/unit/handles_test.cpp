// The engine's numbers and handles on their own: the pool that fids and tags are taken from, and
// the one owner of a fid.
#include <gtest/gtest.h>

#include <cstdint>

#include "mount/fid_handle.hpp"
#include "mount/number_pool.hpp"

namespace {

// Fresh numbers count up from 1; a number given back is taken again first, the last one back
// first; the "no number" value is never taken, and the pool then fails with its text.
TEST(NumberPool, FreshFromOneReturnedFirstNeverTheNoNumberValue) {
  mount::NumberPool<uint16_t> tags(0xFFFF, "out of tags");
  for (uint16_t expected = 1; expected < 0xFFFF; expected++) {
    auto t = tags.take();
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(*t, expected);
  }
  auto exhausted = tags.take();
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().text, "out of tags");
  tags.give(7);
  tags.give(3);
  EXPECT_EQ(tags.take(), 3);
  EXPECT_EQ(tags.take(), 7);
  EXPECT_FALSE(tags.take().has_value());
}

// A handle moved onto a retired one takes its place; moved onto a live one, it would lose that
// fid without its clunk, and the run aborts instead.
TEST(FidHandleDeathTest, MoveOntoLiveHandleAborts) {
  int mountStandIn = 0;
  auto* m = reinterpret_cast<mount::Mount*>(&mountStandIn);  // never used through the pointer
  mount::FidHandle retired;
  retired = mount::FidHandle(2, m);
  EXPECT_TRUE(retired.live());
  EXPECT_EQ(retired.fid(), 2u);
  EXPECT_DEATH(
      {
        mount::FidHandle live(3, m);
        live = mount::FidHandle(4, m);
      },
      "");
}

}  // namespace
