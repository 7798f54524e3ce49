#pragma once

#include <cstdint>

#include "tools/memfs/file_data.hpp"

namespace memfs {

// What the parts of a connection charge the memory they hold to: its fids, the room of the messages
// it has sent and that are not answered, and its replies waiting. Each part asks how much it may take
// before it takes it, and gives back what it lets go. Behind it stand the server's rules of sharing
// (Share); a part used on its own, as in the tests, is charged to a plain budget (HeldInBudget).
class Held {
 public:
  // What a take is for, which decides the room it has.
  enum class Use : uint8_t {
    fid,       // a fid
    read,      // the bytes of a read, in hand until the requests they bring are answered
    inFlight,  // the message being received, or the one reply going out
    more,      // a reply while others wait to be sent
  };

  // The most bytes that may be taken for use now.
  virtual uint64_t room(Use use) const = 0;
  // The most bytes a message at the front of the buffer could ever be given, however much the
  // others gave back: past it, waiting for room is waiting for ever.
  virtual uint64_t most() const = 0;
  // Takes n bytes for use. A part takes what room() allowed, or bytes it already holds in hand, such
  // as those of a read, which it must keep.
  virtual void take(uint64_t n, Use use) = 0;
  // Gives back n bytes taken for use.
  virtual void give(uint64_t n, Use use) = 0;

 protected:
  ~Held() = default;
};

// Held memory counted in a budget alone, with no rule of sharing: every use has the room the budget
// has left.
class HeldInBudget final : public Held {
 public:
  explicit HeldInBudget(Budget& budget) : budget_(budget) {}
  uint64_t room(Use) const override { return budget_.room(); }
  uint64_t most() const override { return budget_.limit(); }
  void take(uint64_t n, Use) override { budget_.add(n); }
  void give(uint64_t n, Use) override { budget_.give(n); }

 private:
  Budget& budget_;
};

}  // namespace memfs
