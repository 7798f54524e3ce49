#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/memfs/held.hpp"
#include "tools/memfs/limits.hpp"

namespace memfs {

// Replies waiting to go out on a socket, oldest first, and the sending of them, which never waits.
// A reply whose data are many goes out from where they lie, in one call with the replies before it;
// whatever the socket does not take waits here. The first send that fails stops all sending for
// good, which failed() then says.
//
// The room the queue takes is charged to held memory when it is given some: grown for what the
// socket does not take (doubling, as far as there is room, else just enough), and given back once
// everything has gone out, but for kKeptRoom.
class ReplyQueue {
 public:
  // The data of a reply at least this long are sent from where they lie, rather than copied to the
  // queue first.
  static constexpr std::size_t kSendInPlace = 16 * 1024;
  // The room a drained queue keeps, so that a connection whose small replies go out at once does not
  // allocate for each.
  static constexpr std::size_t kKeptRoom = 8 * 1024;
  // The least room a queue is given, enough for any reply but an Rread: a small reply then has room
  // in the queue already, and needs none from held memory.
  static constexpr std::size_t kLeastRoom = kLongestSmallReply;

  // A queue that gives up the room of the bytes it has sent once they are dropAt or more and the
  // socket takes no more for now, so that a client that never quite catches up does not keep them.
  // Its room is charged to held, when given.
  explicit ReplyQueue(std::size_t dropAt, Held* held = nullptr) : dropAt_(dropAt), held_(held) {}
  // Gives back its room.
  ~ReplyQueue();
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // The bytes waiting to be sent.
  std::size_t pending() const { return bytes_.size() - sent_; }
  // Whether a send has failed.
  bool failed() const { return failed_; }
  // The bytes its room has spare, which a reply may take without the queue growing.
  std::size_t spare() const { return bytes_.capacity() - bytes_.size(); }
  // What room it grows by for the next reply is taken for: the one reply in flight, or one among
  // others waiting.
  Held::Use use() const { return pending() ? Held::Use::more : Held::Use::inFlight; }
  // The room it takes.
  std::size_t capacity() const { return bytes_.capacity(); }

  // Sends or queues a reply: head, then the pieces of its data, dataSize bytes in all, which are
  // borrowed only for the call. Returns whether any byte went out.
  bool add(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data,
           std::size_t dataSize);
  // Sends what waits until the socket takes no more; returns whether any byte went out.
  bool flush(int fd);

 private:
  // Makes room for n more bytes, taken for use, or for what the next reply is taken for.
  void grow(std::size_t n, Held::Use use) {
    if (bytes_.size() + n > bytes_.capacity()) growFor(n, use);
  }
  void grow(std::size_t n) {
    if (bytes_.size() + n > bytes_.capacity()) growFor(n, use());
  }
  void growFor(std::size_t n, Held::Use use);
  // Forgets the bytes sent, all of them, giving back the room past kKeptRoom.
  void drained() {
    bytes_.clear();
    sent_ = 0;
    if (bytes_.capacity() > kKeptRoom) release();
  }
  void release();
  // Charges held memory with the room as it is now.
  void charge();
  // Sends the replies waiting, then head and the pieces of its data, dataSize bytes in all, in one
  // call; queues what the socket does not take.
  bool sendWithQueue(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data,
                     std::size_t dataSize);
  // Notes a send's failure, or that it would wait: true for the second.
  bool wouldWait(int error);

  std::size_t dropAt_;
  Held* held_;
  std::vector<uint8_t> bytes_;  // replies, of which the first sent_ bytes have gone out
  std::size_t sent_ = 0;
  std::size_t charged_ = 0;  // the room of bytes_, as charged to held_
  bool failed_ = false;
  std::vector<iovec> iov_;
};

}  // namespace memfs
