// A connection's message buffer: messages cut at their size fields however the bytes arrive, taken
// from where they were read when they arrive whole, held with room charged as the bytes of an
// unfinished one arrive, no more read than there is room for, and a size field no message may have
// ending the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/checks/memfs_accounts.hpp"
#include "tools/memfs/message_buffer.hpp"

namespace {

using memfs::Accounts;
using memfs::Budget;
using memfs::Held;
using memfs::MessageBuffer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLimit = 8192;

// The first n bytes of a message of size bytes by its size field, the rest of them counting up from
// first.
Bytes start(uint32_t size, std::size_t n, uint8_t first = 0) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; i++) m[i] = i < 4 ? uint8_t(size >> (8 * i)) : uint8_t(first + i);
  return m;
}

// A whole message of size bytes.
Bytes message(uint32_t size, uint8_t first = 0) {
  return start(size, size, first);
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Receives bytes as a socket would: into the room the buffer gives, at most as much as it has; what
// does not fit comes in the next read, once the whole messages are taken (into taken) and the rest
// kept. Returns false when the buffer gives no room.
bool receive(MessageBuffer& in, Bytes& scratch, const uint8_t* bytes, std::size_t n,
             std::vector<Bytes>* taken = nullptr) {
  while (n > 0) {
    std::span<uint8_t> room = in.room(scratch);
    if (room.empty()) return false;
    std::size_t k = std::min(n, room.size());
    std::memcpy(room.data(), bytes, k);
    in.received(k);
    bytes += k;
    n -= k;
    if (n > 0) {
      for (std::span<const uint8_t> m; !(m = in.next(kLimit)).empty();) {
        if (!taken) return false;
        taken->emplace_back(m.begin(), m.end());
      }
      in.keep(true);
    }
  }
  return true;
}

bool within(std::span<const uint8_t> inner, const Bytes& outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

TEST(MessageBuffer, WholeMessagesOfOneReadAreTakenWhereTheyWereRead) {
  Budget budget(1 << 20);
  Held held(budget);
  MessageBuffer in(held);
  Bytes scratch(4096);
  const Bytes stream = joined({message(7, 1), message(11, 2), message(300, 3)});
  ASSERT_TRUE(receive(in, scratch, stream.data(), stream.size()));
  std::size_t at = 0;
  for (uint32_t size : {7u, 11u, 300u}) {
    std::span<const uint8_t> m = in.next(kLimit);
    ASSERT_EQ(m.size(), size);
    EXPECT_EQ(m.data(), scratch.data() + at) << "a message of " << size << " bytes was copied";
    EXPECT_TRUE(std::equal(m.begin(), m.end(), stream.begin() + std::ptrdiff_t(at)));
    at += size;
  }
  EXPECT_TRUE(in.next(kLimit).empty());
  in.keep(true);
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(Accounts::used(budget), 0u);
}

// Two messages cut into pieces at every kind of place: inside a size field, right after one, inside
// the rest, at the boundary, and one byte at a time.
TEST(MessageBuffer, MessagesInPiecesComeOutWholeAndInOrder) {
  const Bytes first = message(40, 10), second = message(9, 90);
  const Bytes stream = joined({first, second});
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {3}, {4}, {5}, {39}, {40}, {41}, {44}, {20, 45}, {2, 42, 47},
  };
  std::vector<std::vector<std::size_t>> all = cuts;
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); i++) everyByte.push_back(i);
  all.push_back(everyByte);
  for (const auto& cut : all) {
    Budget budget(1 << 20);
    Held held(budget);
    MessageBuffer in(held);
    Bytes scratch(4096);
    std::vector<Bytes> got;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cut;
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
      ASSERT_TRUE(receive(in, scratch, stream.data() + from, end - from, &got));
      for (std::span<const uint8_t> m; !(m = in.next(kLimit)).empty();) got.emplace_back(m.begin(), m.end());
      in.keep(true);
      EXPECT_EQ(in.unfinished(), end < first.size() || (end > first.size() && end < stream.size()))
          << "at " << end;
      from = end;
    }
    std::string shown;
    for (std::size_t c : cut) shown += " " + std::to_string(c);
    EXPECT_EQ(got, (std::vector<Bytes>{first, second})) << "cut at" << shown;
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(Accounts::used(budget), 0u) << "cut at" << shown;
  }
}

TEST(MessageBuffer, HeldBytesOfSmallMessagesAreChargedForTheirWholeMessageAndGivenBackWhenTaken) {
  Budget budget(1 << 20);
  Held held(budget);
  MessageBuffer in(held);
  Bytes scratch(4096);
  const Bytes big = message(100, 7);

  // The start of a message is held with room for all of it; the rest goes there, not to scratch.
  ASSERT_TRUE(receive(in, scratch, big.data(), 10));
  EXPECT_TRUE(in.next(kLimit).empty());
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 100u);
  std::span<uint8_t> room = in.room(scratch);
  ASSERT_EQ(room.size(), 90u);
  EXPECT_FALSE(within(room, scratch));
  std::memcpy(room.data(), big.data() + 10, 90);
  in.received(90);
  std::span<const uint8_t> m = in.next(kLimit);
  EXPECT_EQ(Bytes(m.begin(), m.end()), big);
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 0u);

  // Before its size field is in, a message is given the smallest room; once the field alone is in,
  // room for all of it.
  ASSERT_TRUE(receive(in, scratch, big.data(), 2));
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), MessageBuffer::kSmallestHold);
  ASSERT_TRUE(receive(in, scratch, big.data() + 2, 98));
  EXPECT_EQ(in.next(kLimit).size(), 100u);
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 0u);
  ASSERT_TRUE(receive(in, scratch, big.data(), 4));
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 100u);
  ASSERT_TRUE(receive(in, scratch, big.data() + 4, 96));
  EXPECT_EQ(in.next(kLimit).size(), 100u);
  in.keep(true);

  // Messages left waiting take only the room of their bytes, until the rest of the last is read.
  const Bytes waiting = joined({message(7, 1), message(7, 2), Bytes(big.begin(), big.begin() + 5)});
  ASSERT_TRUE(receive(in, scratch, waiting.data(), waiting.size()));
  in.keep(false);
  EXPECT_EQ(Accounts::used(budget), waiting.size());
  EXPECT_TRUE(in.holdsWhole());
  EXPECT_EQ(in.next(kLimit).size(), 7u);
  EXPECT_EQ(in.next(kLimit).size(), 7u);
  EXPECT_TRUE(in.next(kLimit).empty());
  in.keep(true);
  EXPECT_TRUE(in.unfinished());
  EXPECT_EQ(in.room(scratch).size(), 100u - 5);
  EXPECT_EQ(Accounts::used(budget), 100u);
  ASSERT_TRUE(receive(in, scratch, big.data() + 5, 95));
  EXPECT_EQ(in.next(kLimit).size(), 100u);
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 0u);

  // Even the start of a message left waiting takes only the room of its bytes.
  ASSERT_TRUE(receive(in, scratch, big.data(), 10));
  in.keep(false);
  EXPECT_EQ(Accounts::used(budget), 10u);
  ASSERT_TRUE(receive(in, scratch, big.data() + 10, 90));
  EXPECT_EQ(in.next(kLimit).size(), 100u);
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 0u);

  // The same when what is left waiting begins a message before its size field is in.
  const Bytes partial = joined({message(7, 1), Bytes(big.begin(), big.begin() + 2)});
  ASSERT_TRUE(receive(in, scratch, partial.data(), partial.size()));
  in.keep(false);
  EXPECT_EQ(Accounts::used(budget), partial.size());
  EXPECT_EQ(in.next(kLimit).size(), 7u);
  in.keep(true);
  EXPECT_EQ(in.room(scratch).size(), MessageBuffer::kSmallestHold - 2);
  EXPECT_EQ(Accounts::used(budget), MessageBuffer::kSmallestHold);
}

// A message is given room as its bytes come, never the whole of what its size field says before
// they have: a size field alone takes the smallest room, and then the room is twice what has arrived
// at most, up to the whole message.
TEST(MessageBuffer, AnUnfinishedMessageIsGivenRoomAsItsBytesArrive) {
  constexpr uint32_t kSize = 100000;
  Budget budget(1 << 20);
  Held held(budget);
  MessageBuffer in(held);
  Bytes scratch(4096);
  const Bytes big = message(kSize, 3);
  // The room of a read is charged while it is in hand.
  std::span<uint8_t> room = in.room(scratch);
  ASSERT_EQ(room.size(), scratch.size());
  EXPECT_EQ(Accounts::used(budget), scratch.size());
  std::memcpy(room.data(), big.data(), 4);
  in.received(4);
  EXPECT_TRUE(in.next(kSize).empty());
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), MessageBuffer::kSmallestHold);
  std::size_t have = 4;
  while (have < kSize) {
    room = in.room(scratch);
    ASSERT_FALSE(room.empty()) << "at " << have;
    EXPECT_FALSE(within(room, scratch));
    EXPECT_LE(Accounts::used(budget), std::max(MessageBuffer::kSmallestHold, 2 * have)) << "at " << have;
    const std::size_t n = std::min(room.size(), kSize - have);
    std::memcpy(room.data(), big.data() + have, n);
    in.received(n);
    have += n;
  }
  EXPECT_EQ(Accounts::used(budget), kSize);
  std::span<const uint8_t> m = in.next(kSize);
  EXPECT_EQ(Bytes(m.begin(), m.end()), big);
  in.keep(true);
  EXPECT_EQ(Accounts::used(budget), 0u);
}

// Told to hold whole messages, the buffer gives a message room for all of it as soon as its size is
// known, however little of it has come, and none at all while that is more than there is: two
// messages that each held part of their room could wait on one another for ever.
TEST(MessageBuffer, AWholeMessageIsGivenAllItsRoomAtOnceOrNone) {
  const Bytes big = message(100);
  for (bool crowded : {false, true}) {
    Budget budget(150);
    if (crowded) budget.add(100);  // what others hold
    Held held(budget);
    MessageBuffer in(held);
    in.holdWhole(true);
    Bytes scratch(4096);
    ASSERT_TRUE(receive(in, scratch, big.data(), 10));
    in.keep(true);
    EXPECT_EQ(Accounts::used(budget), crowded ? 110u : 100u) << crowded;
    EXPECT_EQ(in.room(scratch).size(), crowded ? 0u : 90u) << crowded;
    if (!crowded) continue;
    budget.give(100);
    EXPECT_EQ(in.room(scratch).size(), 90u);
    EXPECT_EQ(Accounts::used(budget), 100u);
  }
}

// No more is read than there is room for, and what finds no room waits until some is given back;
// what has been read is kept whatever the room, since it was charged while in hand.
TEST(MessageBuffer, NoMoreIsReadThanThereIsRoomForAndWhatWasReadIsKept) {
  const Bytes big = message(100);
  {
    Budget budget(150);
    budget.add(100);  // what others hold
    Held held(budget);
    MessageBuffer in(held);
    Bytes scratch(4096);
    EXPECT_EQ(in.room(scratch).size(), 25u);  // half the room there is
    ASSERT_TRUE(receive(in, scratch, big.data(), 10));
    in.keep(true);
    EXPECT_TRUE(in.unfinished());
    EXPECT_EQ(Accounts::used(budget), 150u);
    ASSERT_TRUE(receive(in, scratch, big.data() + 10, 40));
    EXPECT_TRUE(in.room(scratch).empty());
    EXPECT_TRUE(in.next(kLimit).empty());
    budget.give(100);
    ASSERT_TRUE(receive(in, scratch, big.data() + 50, 50));
    EXPECT_EQ(in.next(kLimit).size(), 100u);
    in.keep(true);
    EXPECT_EQ(Accounts::used(budget), 0u);
  }
  {
    Budget budget(60);
    Held held(budget);
    MessageBuffer in(held);
    Bytes scratch(4096);
    const Bytes waiting = joined({message(7), Bytes(big.begin(), big.begin() + 10)});
    ASSERT_TRUE(receive(in, scratch, waiting.data(), waiting.size()));
    budget.add(50);  // taken by others while the read was in hand
    in.keep(false);
    EXPECT_EQ(Accounts::used(budget), 50 + waiting.size());
    EXPECT_EQ(in.next(kLimit).size(), 7u);
    in.keep(true);
    EXPECT_TRUE(in.unfinished());
    // The room the taken message had, and none more: the budget is past its limit.
    EXPECT_EQ(in.room(scratch).size(), 7u);
    EXPECT_EQ(Accounts::used(budget), 50 + waiting.size());
  }
}

TEST(MessageBuffer, ASizeBelowAHeaderOrPastTheLimitEndsTheStream) {
  struct Case {
    uint32_t size;
    bool malformed;
  };
  for (const Case& c : {Case{0, true}, Case{4, true}, Case{6, true}, Case{7, false}, Case{kLimit, false},
                        Case{kLimit + 1, true}, Case{1u << 30, true}}) {
    Budget budget(1 << 20);
    Held held(budget);
    MessageBuffer in(held);
    Bytes scratch(16384);
    // A sound message first, then the one of the case, of which only 5 bytes have come; then another
    // sound one that must never be taken when the stream is malformed.
    const Bytes stream = joined({message(9, 1), start(c.size, 5, 2)});
    ASSERT_TRUE(receive(in, scratch, stream.data(), stream.size()));
    EXPECT_EQ(in.next(kLimit).size(), 9u) << c.size;
    EXPECT_TRUE(in.next(kLimit).empty()) << c.size;
    EXPECT_EQ(in.malformed(), c.malformed) << c.size;
    if (!c.malformed) continue;
    in.keep(true);
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(Accounts::used(budget), 0u) << "held for a size of " << c.size;
    const Bytes more = message(9, 3);
    ASSERT_TRUE(receive(in, scratch, more.data(), more.size()));
    EXPECT_TRUE(in.next(kLimit).empty()) << c.size;
  }
}

}  // namespace
