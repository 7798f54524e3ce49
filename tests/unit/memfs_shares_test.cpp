// The held budget's shares: however many connections take all the fids they may, the room they leave
// lets any other connection make its attach and walks and have a request and its reply in flight,
// and none holds more than half; what is in flight, however much of it, cannot shut out small
// holdings.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/memfs/held.hpp"
#include "tools/memfs/limits.hpp"

namespace {

using memfs::Held;
using memfs::Shares;
using Use = Held::Use;

constexpr uint64_t kBudget = uint64_t(64) << 20;
constexpr uint64_t kReply = 128 * 1024;  // a reply at the default msize

// Takes n bytes for use when there is room for them.
bool took(Held& s, uint64_t n, Use use) {
  if (s.room(use) < n) return false;
  s.take(n, use);
  return true;
}

// Takes fids, one at a time, until there is no room for one more or maxFids are held; returns how many.
std::size_t greedyFids(Held& s, std::size_t maxFids) {
  std::size_t n = 0;
  while (n < maxFids && took(s, memfs::kFidCost, Use::fid)) n++;
  return n;
}

TEST(Shares, GreedyConnectionsLeaveRoomForAnotherAndNoneHoldsMoreThanHalf) {
  struct Case {
    std::string name;
    uint64_t budget;
    std::size_t greedy;   // connections that take all they may
    std::size_t maxFids;  // the most fids each may hold
    bool replies;         // they take in-flight and queued replies too, as a client that does not read
    uint64_t inFlight;    // what another then has for a reply in flight, at least
  };
  // Replies in flight of as many clients as the default cap on connections allows, none of which
  // reads, may fill the room for what is in flight: the others' replies then wait for some of it, but
  // for small ones, which the room kept for small holdings has room for.
  for (const Case& c :
       {Case{"one alone", kBudget, 1, SIZE_MAX, false, kReply},
        Case{"four of fids", kBudget, 4, 16384, false, kReply},
        Case{"twenty of fids", kBudget, 20, SIZE_MAX, false, kReply},
        Case{"all but one of the cap, not reading", memfs::kDefaultMaxHeld, memfs::kDefaultMaxConnections - 1,
             64, true, Shares::kSmallHolding - 3 * memfs::kFidCost}}) {
    Shares shares(c.budget);
    std::vector<std::unique_ptr<Held>> greedy;
    for (std::size_t i = 0; i < c.greedy; i++) {
      Held& s = *greedy.emplace_back(std::make_unique<Held>(shares));
      greedyFids(s, c.maxFids);
      if (c.replies) {
        (void)took(s, kReply, Use::inFlight);
        while (took(s, kReply, Use::more)) {
        }
      }
      EXPECT_LE(s.held(), c.budget / 2) << c.name << ", connection " << i;
    }
    EXPECT_LE(shares.used(), c.budget) << c.name;
    // A newcomer: its attach and two walks, then a read's reply in flight.
    Held other(shares);
    EXPECT_EQ(greedyFids(other, 3), 3u) << c.name;
    EXPECT_GE(other.room(Use::inFlight), c.inFlight) << c.name;
  }
}

TEST(Shares, OneAloneTakesHalfOfTheBudgetInFidsAndWhatIsInFlightAllButASixteenth) {
  Shares shares(kBudget);
  Held one(shares);
  EXPECT_EQ(one.room(Use::inFlight), kBudget - kBudget / 16);
  EXPECT_EQ(greedyFids(one, SIZE_MAX), kBudget / 2 / memfs::kFidCost);
  EXPECT_TRUE(one.holdsFids());
  // In flight, past its fids: all but what is left for small holdings.
  EXPECT_EQ(one.room(Use::inFlight), kBudget / 2 - kBudget / 16);
}

TEST(Shares, SmallHoldingsHaveRoomWhatIsInFlightCannotTake) {
  Shares shares(kBudget);
  // Replies in flight of many connections, each as large as it may be.
  std::vector<std::unique_ptr<Held>> flying;
  for (;;) {
    Held& s = *flying.emplace_back(std::make_unique<Held>(shares));
    if (!took(s, kReply, Use::inFlight)) break;
  }
  EXPECT_GE(shares.used(), kBudget - kBudget / 16 - kReply);
  Held small(shares);
  EXPECT_EQ(small.room(Use::inFlight), Shares::kSmallHolding);
  EXPECT_EQ(greedyFids(small, SIZE_MAX), Shares::kSmallHolding / memfs::kFidCost);
  EXPECT_EQ(small.room(Use::inFlight), 0u);
  // What one gives back is room for the others again, and is counted as given.
  const uint64_t givings = shares.givings();
  flying.front()->give(kReply, Use::inFlight);
  EXPECT_GT(shares.givings(), givings);
  EXPECT_EQ(small.room(Use::inFlight), kReply - Shares::kSmallHolding);
}

// The cheap question and the amount agree: a take is allowed exactly when it is within the room.
TEST(Shares, WhatIsAllowedIsWhatIsWithinTheRoom) {
  for (uint64_t others : {uint64_t(0), kBudget / 2, kBudget - kBudget / 8, kBudget - 4096, kBudget}) {
    for (uint64_t own : {uint64_t(0), uint64_t(4096), Shares::kSmallHolding, kBudget / 8}) {
      Shares shares(kBudget);
      Held crowd(shares), one(shares);
      crowd.take(others, Use::inFlight);
      one.take(own, Use::fid);
      for (Use use : {Use::fid, Use::read, Use::inFlight, Use::more}) {
        const uint64_t room = one.room(use);
        for (uint64_t n :
             {uint64_t(1), std::max<uint64_t>(room, 1), room + 1, uint64_t(memfs::kFidCost), kBudget / 4})
          EXPECT_EQ(one.allows(n, use), n <= room)
              << "others " << others << ", own " << own << ", use " << int(use) << ", n " << n;
      }
    }
  }
}

TEST(Shares, AMessageLargerThanAllButASixteenthCouldNeverBeHeld) {
  Shares shares(kBudget);
  Held one(shares);
  EXPECT_EQ(one.most(), kBudget - kBudget / 16);
  Shares tiny(4096);
  Held small(tiny);
  EXPECT_EQ(small.most(), 4096u);  // a small holding may take the whole of a small budget
}

}  // namespace
