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

// A connected stream to the server: whole-message writes and buffered whole-message reads, with the
// error texts of a Unix-domain connection ("read unix @->PEER: read: ...").
class Connection {
 public:
  // peerHint names the server when the system cannot report the other end's address.
  Connection(base::UniqueFd fd, std::string peerHint);

  // Writes one message that lies in two pieces, head and then tail, whole, in one write: the data
  // of a Twrite need not be copied behind its header first. A write to a closed peer is an error,
  // never a signal.
  base::Result<> send(std::span<const uint8_t> head, std::span<const uint8_t> tail = {});

  // Reads the next whole message, size field included. The bytes stay valid until the next call.
  // A size field above maxSize is refused with "message too large" before the body is read.
  base::Result<std::span<const uint8_t>> receive(uint32_t maxSize);

  // The same, but a message that fits in place is read into its start, whole, and never copied
  // (what was read of it already is moved there first): its bytes then stay valid as long as
  // place does. A longer one is received into the connection's own buffer as by receive. At most
  // kMaxMessageSize bytes of place are used.
  base::Result<std::span<const uint8_t>> receive(uint32_t maxSize, std::span<uint8_t> place);

  // Room in the receive buffer from a point inside the last message received, which is taken to
  // begin the buffer wherever it was read to.
  std::size_t roomFrom(const uint8_t* p) const { return kMaxMessageSize - std::size_t(p - message_); }

  void close() { fd_.reset(); }

 private:
  std::string peerName() const;
  base::Error transportError(std::string_view op, int errnum) const;
  // Reads into the n bytes at p, of which have are read already, until they hold the whole next
  // message or its size field shows that it is longer than n; returns that size field.
  base::Result<uint32_t> fill(uint8_t* p, std::size_t n, std::size_t& have, uint32_t maxSize);
  // The receive buffer, made at the first receive; fails with "cannot allocate memory".
  base::Result<> allocateBuffer();

  base::UniqueFd fd_;
  std::string peerHint_;
  std::unique_ptr<uint8_t[]> buffer_;  // kMaxMessageSize bytes, allocated at the first receive
  std::size_t start_ = 0;              // first byte not yet handed out
  std::size_t end_ = 0;                // end of the bytes read from the socket
  const uint8_t* message_ = nullptr;   // where the last message received begins
};

}  // namespace mount
