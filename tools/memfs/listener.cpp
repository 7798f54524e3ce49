/*
 * Binds and listens on a Unix socket; when a path is already taken, the file's type and a trial
 * connection decide whether it is unlinked and the bind tried once more. The file outlives the
 * descriptor, so removeSocketFile is a separate step.
 */
#include "tools/memfs/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unix_address.hpp"

namespace memfs {

using base::fail;
using base::failf;

namespace {

bool isAbstract(const std::string& address) {
  return address.starts_with('@');
}

base::Result<base::UnixAddress> socketAddress(const std::string& address) {
  if (address.empty() || address == "@") return fail("empty socket address");
  auto a = base::unixAddress(address);
  if (!a) return failf("%s: socket path too long", address);
  return *a;
}

// Whether the socket file at a path address was left by a server that has gone.
bool isStaleSocket(const base::UnixAddress& a) {
  base::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  // Only a refusal counts as stale: a connection that succeeds, or fails otherwise, as with
  // EACCES, leaves the file alone.
  return connect(probe.get(), a.get(), a.length) != 0 && errno == ECONNREFUSED;
}

}  // namespace

base::Result<base::UniqueFd> listenOn(const std::string& address) {
  auto a = socketAddress(address);
  if (!a) return a.error();
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return failf("socket: %s", base::systemErrorText(errno));
  const sockaddr* sa = a->get();
  int rc = bind(fd.get(), sa, a->length);
  // An abstract name has no file to unlink, so one in use fails at once.
  if (rc != 0 && errno == EADDRINUSE && !isAbstract(address)) {
    struct stat st;
    // lstat does not follow links, so a symlink, even to a socket, is refused here.
    if (lstat(address.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
      return failf("%s exists and is not a socket", address);
    if (isStaleSocket(*a)) {
      unlink(address.c_str());
      rc = bind(fd.get(), sa, a->length);
    }
  }
  if (rc != 0) return failf("bind %s: %s", address, base::systemErrorText(errno));
  if (listen(fd.get(), SOMAXCONN) != 0) return failf("listen %s: %s", address, base::systemErrorText(errno));
  return fd;
}

base::Result<> removeSocketFile(const std::string& address) {
  // The order matters: errno is read only after unlink has failed.
  if (address.empty() || isAbstract(address) || unlink(address.c_str()) == 0 || errno == ENOENT) return {};
  return failf("remove socket %s: %s", address, base::systemErrorText(errno));
}

}  // namespace memfs
