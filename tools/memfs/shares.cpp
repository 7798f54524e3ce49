#include "tools/memfs/shares.hpp"

#include <algorithm>

namespace memfs {

Share::~Share() {
  shares_.used_ -= held_;
  if (held_) shares_.givings_++;
}

uint64_t Share::room(Use use) const {
  const uint64_t free = shares_.free();
  uint64_t room = free > shares_.reserve_ ? free - shares_.reserve_ : 0;
  // Past what is in flight, what it holds and what it takes must stay within what is left free:
  // held_ + n <= free - n.
  if (use != Use::inFlight) room = std::min(room, free > held_ ? (free - held_) / 2 : 0);
  if (newcomer()) room = std::max(room, std::min(free, Shares::kNewcomerRoom - held_));
  return room;
}

uint64_t Share::most() const {
  const uint64_t most = shares_.limit_ - shares_.reserve_;
  return fids_ == 0 ? std::max(most, std::min(shares_.limit_, Shares::kNewcomerRoom)) : most;
}

void Share::take(uint64_t n, Use use) {
  held_ += n;
  if (use == Use::fid) fids_ += n;
  shares_.used_ += n;
}

void Share::give(uint64_t n, Use use) {
  held_ -= n;
  if (use == Use::fid) fids_ -= n;
  shares_.used_ -= n;
  if (n) shares_.givings_++;
}

}  // namespace memfs
