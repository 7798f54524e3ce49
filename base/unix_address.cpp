/*
 * Converts between socket names and kernel addresses, whose explicit length marks where an
 * abstract name ends.
 */
#include "base/unix_address.hpp"

#include <cstddef>
#include <cstring>

namespace base {

std::optional<UnixAddress> unixAddress(std::string_view name) {
  UnixAddress a;
  a.sun.sun_family = AF_UNIX;
  bool abstract = name.starts_with('@');
  std::size_t room = abstract ? sizeof a.sun.sun_path : sizeof a.sun.sun_path - 1;
  if (name.size() > room) return std::nullopt;
  std::memcpy(a.sun.sun_path, name.data(), name.size());
  a.length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
  // The "@" was copied with the name and now becomes the zero byte. No byte is added, since a
  // trailing zero would be part of an abstract name.
  if (abstract)
    a.sun.sun_path[0] = '\0';
  else
    a.length += 1;
  return a;
}

std::string unixAddressName(const sockaddr_un& sun, socklen_t length) {
  // An unnamed socket's address ends before sun_path.
  if (length <= offsetof(sockaddr_un, sun_path)) return {};
  std::size_t n = std::min<std::size_t>(length - offsetof(sockaddr_un, sun_path), sizeof sun.sun_path);
  if (sun.sun_path[0] == '\0') return "@" + std::string(sun.sun_path + 1, n - 1);
  return std::string(sun.sun_path, strnlen(sun.sun_path, n));
}

}  // namespace base
