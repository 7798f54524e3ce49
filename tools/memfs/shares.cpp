#include "tools/memfs/shares.hpp"

#include <algorithm>

namespace memfs {

namespace {

// What is left of free once kept is left free.
uint64_t past(uint64_t free, uint64_t kept) {
  return free > kept ? free - kept : 0;
}

}  // namespace

uint64_t Shares::room(uint64_t held, Held::Use use) const {
  const uint64_t free = this->free();
  uint64_t room = past(free, forSmall_);
  // What may stay, past what is in flight, leaves room for that, and what the connection then holds
  // stays within what is left free: held + n <= free - n.
  if (use == Held::Use::fid || use == Held::Use::more)
    room = std::min(past(free, forInFlight_), past(free, held) / 2);
  const uint64_t small = held < kSmallHolding ? std::min(free, kSmallHolding - held) : 0;
  return std::max(room, small);
}

uint64_t Shares::most() const {
  return std::max(past(limit_, forSmall_), std::min(limit_, kSmallHolding));
}

void Shares::give(uint64_t n, Held::Use use) {
  used_ -= n;
  // A read's bytes are lent and given back within one turn: no one else waited on them.
  if (n && use != Held::Use::read) givings_++;
}

}  // namespace memfs
