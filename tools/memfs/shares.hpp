#pragma once

#include <algorithm>
#include <cstdint>

namespace memfs {

// What a take of held memory is for, which decides the room it has.
enum class HeldUse : uint8_t {
  fid,       // a fid
  read,      // the bytes of a read, in hand until the requests they bring are answered
  inFlight,  // the message being received, or the one reply going out
  more,      // a reply while others wait to be sent
};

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
//
// The rules are asked before every request is answered, so they are kept to a few comparisons.
class Shares {
 public:
  // What a connection may hold in all and still take from the room left for small holdings.
  static constexpr uint64_t kSmallHolding = 16 * 1024;

  explicit Shares(uint64_t limit) : limit_(limit), forSmall_(limit / 16), forInFlight_(limit / 4) {}
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // The most bytes a connection that holds held, a read in hand apart, may take for use now.
  uint64_t room(uint64_t held, HeldUse use) const {
    const uint64_t free = past(limit_, used_);
    // What may stay, past what is in flight, leaves room for that, and what the connection then
    // holds stays within what is left free: held + n <= free - n.
    const uint64_t room = use == HeldUse::fid || use == HeldUse::more
                              ? std::min(past(free, forInFlight_), past(free, held) / 2)
                              : past(free, forSmall_);
    return held < kSmallHolding ? std::max(room, std::min(free, kSmallHolding - held)) : room;
  }
  // Whether a connection that holds held, a read in hand apart, may take n bytes for use now, n at
  // least 1: the same rules as room(), asked of one amount, which is cheaper.
  bool allows(uint64_t n, uint64_t held, HeldUse use) const {
    const uint64_t free = past(limit_, used_);
    if (use == HeldUse::fid || use == HeldUse::more) {
      if (n + forInFlight_ <= free && held + 2 * n <= free) return true;
    } else if (n + forSmall_ <= free) {
      return true;
    }
    return held + n <= kSmallHolding && n <= free;
  }
  // The most bytes a message could ever be given: all but the room left for small holdings, or the
  // whole of a budget no larger than a small holding.
  uint64_t most() const { return std::max(past(limit_, forSmall_), std::min(limit_, kSmallHolding)); }

  // Counts n bytes more as held.
  void take(uint64_t n) { used_ += n; }
  // Counts n bytes, taken for use, as given back.
  void give(uint64_t n, HeldUse use) {
    used_ -= n;
    // A read's bytes are lent and given back within one turn: no one else waited on them.
    if (n && use != HeldUse::read) givings_++;
  }

  // What all connections hold together.
  uint64_t used() const { return used_; }
  // How many times room has been given back since the start, so that a caller can tell whether any
  // has been since it last looked; the bytes of a read given back in the turn they were lent for
  // are not counted.
  uint64_t givings() const { return givings_; }

 private:
  // What is left of a once b is set apart.
  static uint64_t past(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

  uint64_t limit_;
  uint64_t forSmall_;     // left free by all but small holdings
  uint64_t forInFlight_;  // left free by what may stay
  uint64_t used_ = 0;
  uint64_t givings_ = 0;
};

}  // namespace memfs
