#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace mount {

// The largest message this client proposes, and so the most a reply may ever hold.
inline constexpr uint32_t kMaxMessageSize = 131072;

// The data of one reply, moved into a pipe as far as they could be: the first `piped` bytes are in
// the pipe, the rest in `held`, which borrows the receive buffer until the next message is received.
struct PipedRead {
  std::size_t piped = 0;
  std::span<const uint8_t> held;
  // The system does not move bytes from this connection into that pipe: later moves would be
  // refused as well.
  bool refused = false;

  std::size_t size() const { return piped + held.size(); }
};

// A connected stream to the server: whole-message writes and buffered whole-message reads, with the
// error texts of a Unix-domain connection ("read unix @->PEER: read: ...").
class Connection {
 public:
  // peerHint names the server when the system cannot report the other end's address.
  Connection(base::UniqueFd fd, std::string peerHint);

  // Writes one message whole, in one write. A write to a closed peer is an error, never a signal.
  base::Result<> send(std::span<const uint8_t> message);

  // Reads the next whole message, size field included. The bytes stay valid until the next call.
  // A size field above maxSize is refused with "message too large" before the body is read.
  base::Result<std::span<const uint8_t>> receive(uint32_t maxSize);

  // The same, but a message that fits in place is read into its start, whole, and never copied
  // (what was read of it already is moved there first): its bytes then stay valid as long as
  // place does. A longer one is received into the connection's own buffer as by receive. At most
  // kMaxMessageSize bytes of place are used.
  base::Result<std::span<const uint8_t>> receive(uint32_t maxSize, std::span<uint8_t> place);

  // Reads the front of the next message, its first min(size, front) bytes (front being at least 4),
  // with the checks of its size field that receive makes. The message stays unconsumed: receive then
  // returns it whole, or spliceRest moves what follows the front. No byte beyond the front is taken
  // from the socket, so what follows stays there unless it had been read before.
  base::Result<std::span<const uint8_t>> receiveFront(uint32_t maxSize, std::size_t front);

  // Whether nothing of the message behind the front that receiveFront returned has been read yet.
  bool restUnread() const { return end_ == front_; }

  // Moves the rest of the message behind the front that receiveFront returned, all of it unread,
  // from the socket into the pipe that pipeIn writes to, and consumes the message. It waits for the
  // socket, never for the pipe: once the pipe is full, or when the system refuses to move the bytes
  // so, the rest are read into the receive buffer instead. Never takes a byte past the message.
  base::Result<PipedRead> spliceRest(int pipeIn);

  // Room in the receive buffer from a point inside the last message received, which is taken to
  // begin the buffer wherever it was read to.
  std::size_t roomFrom(const uint8_t* p) const { return kMaxMessageSize - std::size_t(p - message_); }

  void close() { fd_.reset(); }

  // Whether the stream has ended or failed: a read found its end or an error, rather than a receive
  // refusing what arrived. From then on no message can come.
  bool ended() const { return ended_; }

 private:
  std::string peerName() const;
  base::Error transportError(std::string_view op, int errnum) const;
  // One read into the n bytes at p: the count, 0 at the end of the stream.
  base::Result<std::size_t> readSome(uint8_t* p, std::size_t n);
  // Waits until the socket has bytes to read, or has ended.
  base::Result<> awaitInput();
  // The failure of a stream that ends when have bytes of a message have come.
  base::Error endedAfter(std::size_t have);
  // The failure of a read of the socket.
  base::Error readFailed(int errnum);
  // Reads into the n bytes at p, of which have are read already, until they hold the whole next
  // message or its size field shows that it is longer than n; returns that size field.
  base::Result<uint32_t> fill(uint8_t* p, std::size_t n, std::size_t& have, uint32_t maxSize);
  // The receive buffer, made at the first receive; fails with "cannot allocate memory".
  base::Result<> allocateBuffer();
  // Moves the bytes not yet handed out to the start of the receive buffer.
  void compact();

  base::UniqueFd fd_;
  std::string peerHint_;
  std::unique_ptr<uint8_t[]> buffer_;  // kMaxMessageSize bytes, allocated at the first receive
  std::size_t start_ = 0;              // first byte not yet handed out
  std::size_t end_ = 0;                // end of the bytes read from the socket
  const uint8_t* message_ = nullptr;   // where the last message received begins
  std::size_t front_ = 0;              // the bytes of the front that receiveFront returned
  std::size_t frontOf_ = 0;            // the size of the message it is the front of
  bool ended_ = false;                 // the stream has ended or failed
};

}  // namespace mount
