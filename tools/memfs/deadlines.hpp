#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

// Moments at which something falls due, found in the order they fall due. What falls due is the
// owner's business: a deadline is kept inside the thing it belongs to, and the set only orders them.
namespace memfs {

// The clock deadlines are read on, which never goes back.
using Clock = std::chrono::steady_clock;

class Deadlines;

// A moment kept by the thing it belongs to, armed while a Deadlines holds it; it leaves its set
// when it goes.
class Deadline {
 public:
  // Not armed.
  Deadline() = default;
  // Leaves the set it is in.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Whether a set holds it, waiting for it to fall due.
  bool armed() const { return set_ != nullptr; }
  // The moment it falls due, while it is armed.
  Clock::time_point at() const { return at_; }

 private:
  friend class Deadlines;
  Clock::time_point at_{};
  Deadlines* set_ = nullptr;
  std::size_t index_ = 0;  // its place in the set's heap
};

// Armed deadlines, earliest first: arming, moving, disarming and taking the earliest each take time
// logarithmic in their number, and no allocation once the set has held as many.
class Deadlines {
 public:
  // Holds none.
  Deadlines() = default;
  // Disarms every deadline it still holds.
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Arms d to fall due at `at`, moving it there when it is armed already.
  void arm(Deadline& d, Clock::time_point at);
  // Takes d out of the set, if it is in it.
  void disarm(Deadline& d);
  // The earliest deadline due by now, disarmed; null when none is.
  Deadline* takeDue(Clock::time_point now);
  // How long a wait from now may last before the earliest deadline falls due: whole milliseconds
  // rounded up, at most 2^30; 0 when one is due, and -1, no limit, when none is armed.
  int waitMilliseconds(Clock::time_point now) const;

 private:
  void put(Deadline* d, std::size_t i);
  // Moves the deadline at i towards the root or the leaves until the heap is ordered again.
  void restore(std::size_t i);

  std::vector<Deadline*> heap_;  // a binary heap: no deadline falls due before its parent
};

}  // namespace memfs
