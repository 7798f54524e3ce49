#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

namespace base {

// A Unix-domain socket address ready for bind or connect.
struct UnixAddress {
  sockaddr_un sun{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&sun); }
};

// The address of a socket name: a file-system path, or a name in Linux's abstract namespace written
// with a leading "@", which stands for the address's leading zero byte. A path keeps room for its
// terminating zero byte, so it may be 107 bytes long; an abstract name, "@" included, 108. Empty when
// the name is longer.
std::optional<UnixAddress> unixAddress(std::string_view name);

// The name of an address in the same notation: "@" and the rest for an abstract name, the path up to
// its first zero byte otherwise. length is the address length the system reported.
std::string unixAddressName(const sockaddr_un& sun, socklen_t length);

}  // namespace base
