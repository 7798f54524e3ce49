#include "tools/memfs/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace memfs {

using base::fail;

namespace {

bool isAbstract(const std::string& address) {
  return address.starts_with('@');
}

struct SocketAddress {
  sockaddr_un sun{};
  socklen_t length = 0;
};

base::Result<SocketAddress> socketAddress(const std::string& address) {
  SocketAddress a;
  a.sun.sun_family = AF_UNIX;
  if (address.empty() || address == "@") return fail("empty socket address");
  if (address.size() >= sizeof a.sun.sun_path) return fail(address + ": socket path too long");
  address.copy(a.sun.sun_path, address.size());
  // An abstract name starts with a NUL byte and is exactly as long as given, with no terminator.
  if (isAbstract(address)) a.sun.sun_path[0] = '\0';
  a.length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (isAbstract(address) ? 0 : 1));
  return a;
}

// Whether the socket file at a path address was left by a server that has gone: no other kind of
// file is ever replaced.
bool isStaleSocket(const std::string& address, const SocketAddress& a) {
  struct stat st;
  if (lstat(address.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  return connect(probe.get(), reinterpret_cast<const sockaddr*>(&a.sun), a.length) != 0 &&
         errno == ECONNREFUSED;
}

}  // namespace

base::Result<Fd> listenOn(const std::string& address) {
  auto a = socketAddress(address);
  if (!a) return std::unexpected(a.error());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail("socket: " + errnoText(errno));
  const auto* sa = reinterpret_cast<const sockaddr*>(&a->sun);
  int rc = bind(fd.get(), sa, a->length);
  if (rc != 0 && errno == EADDRINUSE && !isAbstract(address) && isStaleSocket(address, *a)) {
    unlink(address.c_str());
    rc = bind(fd.get(), sa, a->length);
  }
  if (rc != 0) return fail("bind " + address + ": " + errnoText(errno));
  if (listen(fd.get(), SOMAXCONN) != 0) return fail("listen " + address + ": " + errnoText(errno));
  return fd;
}

void removeSocketFile(const std::string& address) {
  if (!address.empty() && !isAbstract(address)) unlink(address.c_str());
}

}  // namespace memfs
