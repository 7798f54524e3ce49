#include "tools/memfs/shares.hpp"

#include <algorithm>

namespace memfs {

namespace {

// What is left of free once kept is left free.
uint64_t past(uint64_t free, uint64_t kept) {
  return free > kept ? free - kept : 0;
}

}  // namespace

Share::~Share() {
  shares_.used_ -= held_ + inHand_;
  if (held_ + inHand_) shares_.givings_++;
}

uint64_t Share::room(Use use) const {
  const uint64_t free = shares_.free();
  uint64_t room = past(free, shares_.forSmall_);
  // What may stay, past what is in flight, leaves room for that, and what the connection then holds
  // stays within what is left free: held_ + n <= free - n.
  if (use == Use::fid || use == Use::more)
    room = std::min(past(free, shares_.forInFlight_), past(free, held_) / 2);
  const uint64_t small = held_ < Shares::kSmallHolding ? std::min(free, Shares::kSmallHolding - held_) : 0;
  return std::max(room, small);
}

uint64_t Share::most() const {
  return std::max(past(shares_.limit_, shares_.forSmall_), std::min(shares_.limit_, Shares::kSmallHolding));
}

void Share::take(uint64_t n, Use use) {
  (use == Use::read ? inHand_ : held_) += n;
  if (use == Use::fid) fids_ += n;
  shares_.used_ += n;
}

void Share::give(uint64_t n, Use use) {
  (use == Use::read ? inHand_ : held_) -= n;
  if (use == Use::fid) fids_ -= n;
  shares_.used_ -= n;
  // A read's bytes are lent and given back within one turn: no one else waited on them.
  if (n && use != Use::read) shares_.givings_++;
}

}  // namespace memfs
