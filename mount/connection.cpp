#include "mount/connection.hpp"

#include <sys/socket.h>
#include <sys/un.h>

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

base::Result<> Connection::send(std::span<const uint8_t> message) {
  while (!message.empty()) {
    ssize_t n = ::send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(transportError("write", errno));
    }
    message = message.subspan(std::size_t(n));
  }
  return {};
}

base::Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxMessageSize);
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  std::size_t want = 4;
  bool sized = false;
  for (;;) {
    if (!sized) {
      if (auto size = ninep::sizeField(std::span<const uint8_t>(buffer_.get(), end_))) {
        if (*size < 4) return base::fail("invalid length");
        if (*size > maxSize || *size > kMaxMessageSize) return base::fail("message too large");
        want = *size;
        sized = true;
      }
    }
    if (end_ >= want) break;
    ssize_t n = ::read(fd_.get(), buffer_.get() + end_, kMaxMessageSize - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(transportError("read", errno));
    }
    if (n == 0) return base::fail(end_ == 0 || end_ == 4 ? "EOF" : "unexpected EOF");
    end_ += std::size_t(n);
  }
  start_ = want;
  return std::span<const uint8_t>(buffer_.get(), want);
}

}  // namespace mount
