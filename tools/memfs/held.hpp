#pragma once

#include <cstdint>

#include "tools/memfs/file_data.hpp"
#include "tools/memfs/shares.hpp"

namespace memfs {

// What the parts of one connection charge the memory they hold to: its fids, the room of the
// messages it has sent and that are not answered, and its replies waiting. Each part asks how much
// it may take before it takes it, and gives back what it lets go. The room is the server's to say,
// under its rules of sharing (Shares); a part used on its own, as in the tests, is charged to a
// plain budget, where every use has the room the budget has left.
class Held {
 public:
  using Use = HeldUse;

  // One connection's part of shares.
  explicit Held(Shares& shares) : shares_(&shares) {}
  // Memory counted in budget alone.
  explicit Held(Budget& budget) : budget_(&budget) {}
  // Gives back whatever is still held.
  ~Held() {
    give(held_, Use::inFlight);
    give(inHand_, Use::read);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // The most bytes that may be taken for use now.
  uint64_t room(Use use) const { return shares_ ? shares_->room(held_, use) : budget_->room(); }
  // Whether n bytes, at least 1, may be taken for use now.
  bool allows(uint64_t n, Use use) const {
    return shares_ ? shares_->allows(n, held_, use) : budget_->allows(n);
  }
  // The most bytes a message at the front of a connection's buffer could ever be given, however
  // much the others gave back: past it, waiting for room is waiting for ever.
  uint64_t most() const { return shares_ ? shares_->most() : budget_->limit(); }
  // Takes n bytes for use. A part takes what room() allowed, or bytes it already holds in hand, such
  // as those of a read, which it must keep.
  void take(uint64_t n, Use use) {
    (use == Use::read ? inHand_ : held_) += n;
    if (use == Use::fid) fids_ += n;
    if (shares_)
      shares_->take(n);
    else
      budget_->add(n);
  }
  // Gives back n bytes taken for use.
  void give(uint64_t n, Use use) {
    (use == Use::read ? inHand_ : held_) -= n;
    if (use == Use::fid) fids_ -= n;
    if (shares_)
      shares_->give(n, use);
    else
      budget_->give(n);
  }

  // What is held in all, but for a read in hand: the bytes of a read are the server's own room,
  // lent for a turn, and the requests they bring are answered with that in mind.
  uint64_t held() const { return held_; }
  // Whether a fid is held.
  bool holdsFids() const { return fids_ > 0; }

 private:
  Shares* shares_ = nullptr;
  Budget* budget_ = nullptr;
  uint64_t held_ = 0;
  uint64_t fids_ = 0;    // the part of held_ taken for fids
  uint64_t inHand_ = 0;  // the bytes of a read, apart from held_
};

}  // namespace memfs
