#include "mount/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unix_address.hpp"
#include "ninep/fcall.hpp"

namespace mount {

using base::Result;

namespace {

// Why a size field is refused before its message is read any further; empty when it is not.
std::string_view sizeRefusal(uint32_t size, uint32_t maxSize) {
  if (size < 4) return "invalid length";
  if (size > maxSize || size > kMaxMessageSize) return "message too large";
  return {};
}

// The errors of a splice that say the system does not move bytes this way at all, rather than that
// the connection failed.
bool spliceRefused(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP || errnum == EPERM;
}

// Whether a pipe has no room for another piece. Only its reader makes room, and that is the caller,
// who reads it only once the whole reply has arrived.
bool pipeFull(int pipeIn) {
  pollfd p = {pipeIn, POLLOUT, 0};
  return ::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT);
}

}  // namespace

Connection::Connection(base::UniqueFd fd, std::string peerHint)
    : fd_(std::move(fd)), peerHint_(std::move(peerHint)) {}

std::string Connection::peerName() const {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX ||
      len <= offsetof(sockaddr_un, sun_path))
    return peerHint_;
  return base::unixAddressName(addr, len);
}

base::Error Connection::transportError(std::string_view op, int errnum) const {
  return base::Error{
      base::formatf("%s unix @->%s: %s: %s", {op, peerName(), op, base::systemErrorText(errnum)})};
}

base::Error Connection::endedAfter(std::size_t have) {
  ended_ = true;
  return base::Error{have == 0 || have == 4 ? "EOF" : "unexpected EOF"};
}

base::Error Connection::readFailed(int errnum) {
  ended_ = true;
  return transportError("read", errnum);
}

Result<> Connection::send(std::span<const uint8_t> message) {
  while (!message.empty()) {
    ssize_t n = ::send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return transportError("write", errno);
    }
    message = message.subspan(std::size_t(n));
  }
  return {};
}

Result<> Connection::allocateBuffer() {
  // Without memory for it the connection fails like any other, and the run reports it.
  if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[kMaxMessageSize]);
  if (!buffer_) return base::fail(base::systemErrorText(ENOMEM));
  return {};
}

Result<std::size_t> Connection::readSome(uint8_t* p, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), p, n);
    if (got >= 0) return std::size_t(got);
    if (errno != EINTR) return readFailed(errno);
  }
}

Result<> Connection::awaitInput() {
  pollfd p = {fd_.get(), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return readFailed(errno);
  return {};
}

Result<uint32_t> Connection::fill(uint8_t* p, std::size_t n, std::size_t& have, uint32_t maxSize) {
  for (;;) {
    if (auto size = ninep::sizeField(std::span<const uint8_t>(p, have))) {
      if (auto refused = sizeRefusal(*size, maxSize); !refused.empty()) return base::fail(refused);
      if (*size > n || have >= *size) return *size;
    }
    auto got = readSome(p + have, n - have);
    if (!got) return got.error();
    if (*got == 0) return endedAfter(have);
    have += *got;
  }
}

void Connection::compact() {
  if (start_ == 0) return;
  std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
}

Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize) {
  if (auto allocated = allocateBuffer(); !allocated) return allocated.error();
  compact();
  auto size = fill(buffer_.get(), kMaxMessageSize, end_, maxSize);
  if (!size) return size.error();
  start_ = *size;
  message_ = buffer_.get();
  return std::span<const uint8_t>(buffer_.get(), *size);
}

Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize, std::span<uint8_t> place) {
  place = place.first(std::min(place.size(), std::size_t(kMaxMessageSize)));
  std::size_t have = end_ - start_;
  if (have > place.size()) return receive(maxSize);
  if (have > 0) std::memcpy(place.data(), buffer_.get() + start_, have);
  start_ = end_ = 0;
  auto size = fill(place.data(), place.size(), have, maxSize);
  if (!size) return size.error();
  if (*size > place.size() || have > *size) {
    // The bytes that are not this message, or all of them when it is too long for place, go to
    // the connection's own buffer.
    const std::size_t kept = *size > place.size() ? 0 : *size;
    if (auto allocated = allocateBuffer(); !allocated) return allocated.error();
    std::memcpy(buffer_.get(), place.data() + kept, have - kept);
    end_ = have - kept;
    if (kept == 0) return receive(maxSize);
  }
  message_ = place.data();
  return std::span<const uint8_t>(place.data(), *size);
}

Result<std::span<const uint8_t>> Connection::receiveFront(uint32_t maxSize, std::size_t front) {
  if (auto allocated = allocateBuffer(); !allocated) return allocated.error();
  compact();
  for (;;) {
    if (auto size = ninep::sizeField(std::span<const uint8_t>(buffer_.get(), end_))) {
      if (auto refused = sizeRefusal(*size, maxSize); !refused.empty()) return base::fail(refused);
      frontOf_ = *size;
      front_ = std::min<std::size_t>(*size, front);
      if (end_ >= front_) return std::span<const uint8_t>(buffer_.get(), front_);
    }
    // Before the size field is known, and after it, never more than the front still lacks.
    auto got = readSome(buffer_.get() + end_, front - end_);
    if (!got) return got.error();
    if (*got == 0) return endedAfter(end_);
    end_ += *got;
  }
}

Result<PipedRead> Connection::spliceRest(int pipeIn) {
  PipedRead moved;
  std::size_t left = frontOf_ - front_;
  bool waited = false;  // for the socket, since the last bytes moved
  while (left > 0) {
    // Non-blocking for the pipe: a reply in many small pieces takes a slot of the pipe for each, and
    // would fill it before it is whole.
    ssize_t n = ::splice(fd_.get(), nullptr, pipeIn, nullptr, left, SPLICE_F_NONBLOCK);
    if (n > 0) {
      moved.piped += std::size_t(n);
      left -= std::size_t(n);
      waited = false;
    } else if (n == 0) {
      return endedAfter(frontOf_ - left);
    } else if (errno == EAGAIN) {
      // The socket has nothing yet, or the pipe has no room: then the rest goes through memory, as
      // it does when the socket had something after all and the move still would not go.
      if (waited || pipeFull(pipeIn)) break;
      if (auto ready = awaitInput(); !ready) return ready.error();
      waited = true;
    } else if (spliceRefused(errno)) {
      moved.refused = true;
      break;
    } else if (errno != EINTR) {
      return readFailed(errno);
    }
  }
  // What did not go into the pipe is read behind the front, exactly: nothing of a next message.
  uint8_t* rest = buffer_.get() + front_;
  for (std::size_t have = 0; have < left;) {
    auto got = readSome(rest + have, left - have);
    if (!got) return got.error();
    if (*got == 0) return endedAfter(frontOf_ - left + have);
    have += *got;
  }
  moved.held = std::span<const uint8_t>(rest, left);
  start_ = end_ = front_ = 0;
  return moved;
}

}  // namespace mount
