// The server's set of deadlines: the order they fall due in, whatever the order they were armed,
// moved and disarmed in, and the wait until the next one.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "tools/memfs/deadlines.hpp"

namespace {

using memfs::Clock;
using memfs::Deadline;
using memfs::Deadlines;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point kStart = Clock::now();

// Arming, re-arming, disarming and taking what is due, at random, against a plain map of what should
// be armed: every deadline taken is one due by then with the earliest moment of all, and the wait
// until the next one is always the model's.
TEST(Deadlines, FallDueEarliestFirstHoweverTheyWereArmedMovedAndDisarmed) {
  constexpr std::size_t kCount = 64;
  std::array<Deadline, kCount> deadlines;
  std::map<std::size_t, Clock::time_point> model;  // the armed ones, by their index
  Deadlines set;
  std::mt19937 random(7);
  Clock::time_point now = kStart;
  for (int step = 0; step < 20000; step++) {
    const std::size_t i = random() % kCount;
    switch (random() % 4) {
      case 0:
      case 1: {
        // Often the same moment as others: ties must come out too.
        Clock::time_point at = now + milliseconds(random() % 50);
        set.arm(deadlines[i], at);
        model[i] = at;
        break;
      }
      case 2:
        set.disarm(deadlines[i]);
        model.erase(i);
        break;
      default: {
        now += milliseconds(random() % 20);
        for (;;) {
          std::optional<Clock::time_point> earliest;
          for (const auto& [index, at] : model)
            if (!earliest || at < *earliest) earliest = at;
          Deadline* due = set.takeDue(now);
          if (!earliest || *earliest > now) {
            ASSERT_EQ(due, nullptr) << "step " << step;
            break;
          }
          ASSERT_NE(due, nullptr) << "step " << step;
          const std::size_t index = std::size_t(due - deadlines.data());
          ASSERT_LT(index, kCount);
          ASSERT_TRUE(model.contains(index)) << "step " << step << ": taken twice or never armed";
          EXPECT_EQ(model[index], *earliest) << "step " << step << ": not the earliest";
          EXPECT_FALSE(due->armed());
          model.erase(index);
        }
      }
    }
    for (std::size_t k = 0; k < kCount; k++) {
      ASSERT_EQ(deadlines[k].armed(), model.contains(k)) << k;
      if (model.contains(k)) {
        ASSERT_EQ(deadlines[k].at(), model[k]) << k;
      }
    }
    if (model.empty()) {
      ASSERT_EQ(set.waitMilliseconds(now), -1);
    } else {
      Clock::time_point earliest = model.begin()->second;
      for (const auto& [index, at] : model) earliest = std::min(earliest, at);
      ASSERT_EQ(set.waitMilliseconds(now), std::chrono::ceil<milliseconds>(earliest - now).count());
    }
  }
}

TEST(Deadlines, ADeadlineThatGoesLeavesItsSetAndASetThatGoesDisarmsWhatItHeld) {
  Deadlines set;
  Deadline stays;
  set.arm(stays, kStart + milliseconds(5));
  {
    Deadline goes;
    set.arm(goes, kStart + milliseconds(1));
    EXPECT_EQ(set.waitMilliseconds(kStart), 1);
  }
  EXPECT_EQ(set.waitMilliseconds(kStart), 5);
  EXPECT_EQ(set.takeDue(kStart + milliseconds(10)), &stays);
  EXPECT_EQ(set.takeDue(kStart + milliseconds(10)), nullptr);

  // Moving a deadline from one set to another takes it out of the first.
  Deadlines other;
  set.arm(stays, kStart + milliseconds(3));
  other.arm(stays, kStart + milliseconds(4));
  EXPECT_EQ(set.waitMilliseconds(kStart), -1);
  EXPECT_EQ(other.waitMilliseconds(kStart), 4);

  auto outlives = std::make_unique<Deadline>();
  {
    Deadlines brief;
    brief.arm(*outlives, kStart);
  }
  EXPECT_FALSE(outlives->armed());
  outlives.reset();  // must not reach into the set that has gone
}

TEST(Deadlines, TheWaitIsRoundedUpToWholeMillisecondsAndBounded) {
  struct Case {
    std::optional<nanoseconds> after;  // from now to the one deadline armed; none for no deadline
    int wait;
  };
  const Case cases[] = {
      {std::nullopt, -1},         {-milliseconds(5), 0},
      {nanoseconds(0), 0},        {nanoseconds(1), 1},
      {milliseconds(1), 1},       {milliseconds(1) + nanoseconds(1), 2},
      {milliseconds(1500), 1500}, {milliseconds(int64_t(1) << 31), 1 << 30},
  };
  for (const Case& c : cases) {
    Deadlines set;
    Deadline d;
    if (c.after) set.arm(d, kStart + *c.after);
    EXPECT_EQ(set.waitMilliseconds(kStart), c.wait) << (c.after ? c.after->count() : -1) << " ns";
  }
}

}  // namespace
