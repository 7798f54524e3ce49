#pragma once

#include <cstdint>

#include "tools/memfs/held.hpp"

namespace memfs {

// The held budget shared by every connection, and the rules of what each may take from it, so that
// no connection, nor a few, can leave the others without room:
//
// - A sixteenth of it is kept for connections that hold no fid yet: each may take up to
//   kNewcomerRoom of it, room for a version exchange and an attach. Everyone else leaves it free.
// - What is in flight, bytes just read, the message being received and the one reply going out, has
//   the room the rest of the budget has.
// - Anything more, fids and replies while others wait, a connection takes only while what it then
//   holds in all is no more than the room the budget still has free. So one connection alone holds at
//   most half of it, and the room left free is never less than what any one connection took.
class Shares {
 public:
  // What a connection that holds no fid may take from the room kept for such connections.
  static constexpr uint64_t kNewcomerRoom = 16 * 1024;

  explicit Shares(uint64_t limit) : limit_(limit), reserve_(limit / 16) {}
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // What all connections hold together.
  uint64_t used() const { return used_; }
  // How many times room has been given back since the start, so that a caller can tell whether any
  // has been since it last looked.
  uint64_t givings() const { return givings_; }

 private:
  friend class Share;
  uint64_t free() const { return used_ < limit_ ? limit_ - used_ : 0; }
  uint64_t limit_, reserve_;
  uint64_t used_ = 0;
  uint64_t givings_ = 0;
};

// One connection's part of the held budget, under the rules of Shares.
class Share final : public Held {
 public:
  explicit Share(Shares& shares) : shares_(shares) {}
  // Gives back whatever is still held.
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  uint64_t room(Use use) const override;
  uint64_t most() const override;
  void take(uint64_t n, Use use) override;
  void give(uint64_t n, Use use) override;

  // What the connection holds in all.
  uint64_t held() const { return held_; }
  // Whether it holds a fid.
  bool holdsFids() const { return fids_ > 0; }

 private:
  bool newcomer() const { return fids_ == 0 && held_ < Shares::kNewcomerRoom; }

  Shares& shares_;
  uint64_t held_ = 0;
  uint64_t fids_ = 0;  // the part of held_ taken for fids
};

}  // namespace memfs
