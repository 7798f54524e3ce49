#include "mount/connection.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "cli/format.hpp"
#include "ninep/fcall.hpp"

namespace mount {

Connection::Connection(UniqueFd fd, std::string peerHint)
    : fd_(std::move(fd)), peerHint_(std::move(peerHint)) {}

std::string Connection::peerName() const {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX ||
      len <= offsetof(sockaddr_un, sun_path))
    return peerHint_;
  std::size_t n = len - offsetof(sockaddr_un, sun_path);
  if (addr.sun_path[0] == '\0') {
    std::string name(1, '@');
    name.append(addr.sun_path + 1, n - 1);
    return name;
  }
  return std::string(addr.sun_path, strnlen(addr.sun_path, n));
}

ninep::Error Connection::transportError(std::string_view op, int errnum) const {
  return ninep::Error{
      cli::formatf("%s unix @->%s: %s: %s", {op, peerName(), op, cli::systemErrorText(errnum)})};
}

ninep::Result<> Connection::send(std::span<const uint8_t> message) {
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

ninep::Result<std::span<const uint8_t>> Connection::receive(uint32_t maxSize) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxMessageSize);
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  std::size_t want = 4;
  bool sized = false;
  for (;;) {
    if (!sized && end_ >= 4) {
      uint32_t size = ninep::sizeField(buffer_.get());
      if (size < 4) return ninep::fail("invalid length");
      if (size > maxSize || size > kMaxMessageSize) return ninep::fail("message too large");
      want = size;
      sized = true;
    }
    if (end_ >= want) break;
    ssize_t n = ::read(fd_.get(), buffer_.get() + end_, kMaxMessageSize - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(transportError("read", errno));
    }
    if (n == 0) return ninep::fail(end_ == 0 || end_ == 4 ? "EOF" : "unexpected EOF");
    end_ += std::size_t(n);
  }
  start_ = want;
  return std::span<const uint8_t>(buffer_.get(), want);
}

}  // namespace mount
