#pragma once

#include <cstdint>

#include "tools/memfs/held.hpp"

namespace memfs {

// The held budget shared by every connection, and the rules of what each may take from it, so that
// no connection, nor a few, can leave the others without room. Each connection's part is a Held of
// it. What a connection takes is judged by what it then holds in all and by what the take is for:
//
// - A connection that holds no more than kSmallHolding may take all there is: a sixteenth of the
//   budget is left for such, room for a version exchange, an attach and a few small requests of
//   every connection (16 KiB for each of 1024 connections, at the default).
// - What is in flight, the bytes of a read, the message being received and the one reply going out,
//   may take what the rest of the budget has: it goes when the request is answered or the reply read.
// - What may stay, fids and replies queued behind others for a client that does not read, leaves a
//   quarter of the budget free for what is in flight; and a connection takes it only while what it
//   then holds is no more than the room still free, so one connection alone holds at most half.
class Shares {
 public:
  // What a connection may hold in all and still take from the room left for small holdings.
  static constexpr uint64_t kSmallHolding = 16 * 1024;

  explicit Shares(uint64_t limit) : limit_(limit), forSmall_(limit / 16), forInFlight_(limit / 4) {}
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // The most bytes a connection that holds held, a read in hand apart, may take for use now.
  uint64_t room(uint64_t held, Held::Use use) const;
  // The most bytes a message could ever be given: all but the room left for small holdings, or the
  // whole of a budget no larger than a small holding.
  uint64_t most() const;

  // What all connections hold together.
  uint64_t used() const { return used_; }
  // How many times room has been given back since the start, so that a caller can tell whether any
  // has been since it last looked; the bytes of a read given back in the turn they were lent for
  // are not counted.
  uint64_t givings() const { return givings_; }

 private:
  friend class Held;
  void take(uint64_t n) { used_ += n; }
  void give(uint64_t n, Held::Use use);
  uint64_t free() const { return used_ < limit_ ? limit_ - used_ : 0; }

  uint64_t limit_;
  uint64_t forSmall_;     // left free by all but small holdings
  uint64_t forInFlight_;  // left free by what may stay
  uint64_t used_ = 0;
  uint64_t givings_ = 0;
};

}  // namespace memfs
