#include "mount/connection.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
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

Result<> Connection::send(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  while (!head.empty() || !tail.empty()) {
    iovec pieces[2];
    msghdr m{};
    m.msg_iov = pieces;
    for (std::span<const uint8_t> piece : {head, tail})
      if (!piece.empty()) pieces[m.msg_iovlen++] = {const_cast<uint8_t*>(piece.data()), piece.size()};
    ssize_t n = ::sendmsg(fd_.get(), &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return transportError("write", errno);
    }
    const std::size_t fromHead = std::min(std::size_t(n), head.size());
    head = head.subspan(fromHead);
    tail = tail.subspan(std::size_t(n) - fromHead);
  }
  return {};
}

Result<> Connection::allocateBuffer() {
  // Without memory for it the connection fails like any other, and the run reports it.
  if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[kMaxMessageSize]);
  if (!buffer_) return base::fail(base::systemErrorText(ENOMEM));
  return {};
}

Result<uint32_t> Connection::fill(uint8_t* p, std::size_t n, std::size_t& have, uint32_t maxSize) {
  for (;;) {
    if (auto size = ninep::sizeField(std::span<const uint8_t>(p, have))) {
      if (*size < 4) return base::fail("invalid length");
      if (*size > maxSize || *size > kMaxMessageSize) return base::fail("message too large");
      if (*size > n || have >= *size) return *size;
    }
    ssize_t got = ::read(fd_.get(), p + have, n - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return transportError("read", errno);
    }
    if (got == 0) return base::fail(have == 0 || have == 4 ? "EOF" : "unexpected EOF");
    have += std::size_t(got);
  }
}

Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize) {
  if (auto allocated = allocateBuffer(); !allocated) return allocated.error();
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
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

}  // namespace mount
