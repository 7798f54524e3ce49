#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace memfs {

// Replies waiting to go out on a socket, oldest first, and the sending of them, which never waits.
// A reply whose data are many goes out from where they lie, in one call with the replies before it;
// whatever the socket does not take waits here. The first send that fails stops all sending for
// good, which failed() then says.
class ReplyQueue {
 public:
  // The data of a reply at least this long are sent from where they lie, rather than copied to the
  // queue first.
  static constexpr std::size_t kSendInPlace = 16 * 1024;

  // A queue that gives up the room of the bytes it has sent once they are dropAt or more and the
  // socket takes no more for now, so that a client that never quite catches up does not keep them.
  explicit ReplyQueue(std::size_t dropAt) : dropAt_(dropAt) {}

  // The bytes waiting to be sent.
  std::size_t pending() const { return bytes_.size() - sent_; }
  // Whether a send has failed.
  bool failed() const { return failed_; }

  // Sends or queues a reply: head, then the pieces of its data, dataSize bytes in all, which are
  // borrowed only for the call. Returns whether any byte went out.
  bool add(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data,
           std::size_t dataSize);
  // Sends what waits until the socket takes no more; returns whether any byte went out.
  bool flush(int fd);

 private:
  // Sends the replies waiting, then head and data, in one call; queues what the socket does not take.
  bool sendWithQueue(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data);
  // Notes a send's failure, or that it would wait: true for the second.
  bool wouldWait(int error);

  std::size_t dropAt_;
  std::vector<uint8_t> bytes_;  // replies, of which the first sent_ bytes have gone out
  std::size_t sent_ = 0;
  bool failed_ = false;
  std::vector<iovec> iov_;
};

}  // namespace memfs
