#include "mount/connection.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unix_address.hpp"
#include "ninep/fcall.hpp"

namespace mount {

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

base::Result<> Connection::send(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  while (!head.empty() || !tail.empty()) {
    iovec pieces[2];
    msghdr m{};
    m.msg_iov = pieces;
    for (std::span<const uint8_t> piece : {head, tail})
      if (!piece.empty()) pieces[m.msg_iovlen++] = {const_cast<uint8_t*>(piece.data()), piece.size()};
    ssize_t n = ::sendmsg(fd_.get(), &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(transportError("write", errno));
    }
    const std::size_t fromHead = std::min(std::size_t(n), head.size());
    head = head.subspan(fromHead);
    tail = tail.subspan(std::size_t(n) - fromHead);
  }
  return {};
}

void Connection::allocateBuffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxMessageSize);
}

base::Result<uint32_t> Connection::fill(uint8_t* p, std::size_t n, std::size_t& have, uint32_t maxSize) {
  for (;;) {
    if (auto size = ninep::sizeField(std::span<const uint8_t>(p, have))) {
      if (*size < 4) return base::fail("invalid length");
      if (*size > maxSize || *size > kMaxMessageSize) return base::fail("message too large");
      if (*size > n || have >= *size) return *size;
    }
    ssize_t got = ::read(fd_.get(), p + have, n - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(transportError("read", errno));
    }
    if (got == 0) return base::fail(have == 0 || have == 4 ? "EOF" : "unexpected EOF");
    have += std::size_t(got);
  }
}

base::Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize) {
  allocateBuffer();
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto size = fill(buffer_.get(), kMaxMessageSize, end_, maxSize);
  if (!size) return std::unexpected(size.error());
  start_ = *size;
  message_ = buffer_.get();
  return std::span<const uint8_t>(buffer_.get(), *size);
}

base::Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize, std::span<uint8_t> place) {
  if (start_ < end_ || place.size() < ninep::kHeaderSize) return receive(maxSize);
  place = place.first(std::min(place.size(), std::size_t(kMaxMessageSize)));
  start_ = end_ = 0;
  std::size_t have = 0;
  auto size = fill(place.data(), place.size(), have, maxSize);
  if (!size) return std::unexpected(size.error());
  if (*size > place.size()) {
    // Too long for place: the bytes read so far go to the connection's own buffer, and the rest after them.
    allocateBuffer();
    std::memcpy(buffer_.get(), place.data(), have);
    end_ = have;
    return receive(maxSize);
  }
  if (have > *size) {
    // Bytes past the message are kept for the next receive, as in the connection's own buffer.
    allocateBuffer();
    std::memcpy(buffer_.get(), place.data() + *size, have - *size);
    end_ = have - *size;
  }
  message_ = place.data();
  return std::span<const uint8_t>(place.data(), *size);
}

}  // namespace mount
