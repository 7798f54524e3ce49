#include "mount/dial.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/fatal.hpp"
#include "cli/format.hpp"
#include "cli/options.hpp"
#include "mount/address.hpp"

namespace mount {

using ninep::Result;

Result<UniqueFd> connectUnix(std::string_view path) {
  auto failure = [path](int errnum) {
    return ninep::fail(cli::formatf("dial unix %s: connect: %s", {path, cli::systemErrorText(errnum)}));
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  bool abstract = path.starts_with('@');
  // A path needs its terminating zero byte; an abstract name's "@" stands for its leading zero byte.
  std::size_t room = abstract ? sizeof addr.sun_path : sizeof addr.sun_path - 1;
  if (path.size() > room) return failure(EINVAL);
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
  if (abstract)
    addr.sun_path[0] = '\0';
  else
    len += 1;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return ninep::fail(cli::formatf("dial unix %s: socket: %s", {path, cli::systemErrorText(errno)}));
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (errno != EINTR) return failure(errno);
  }
  return fd;
}

Result<std::unique_ptr<Mount>> mountOnDescriptor(UniqueFd fd, std::string_view peerName,
                                                 std::string_view uname, std::string_view aname) {
  auto m = std::make_unique<Mount>(Connection(std::move(fd), std::string(peerName)));
  if (auto v = m->negotiateVersion(); !v) return std::unexpected(v.error());
  auto fid = m->allocFid();
  if (!fid) return std::unexpected(fid.error());
  ninep::Fcall t;
  t.type = ninep::Tattach;
  t.fid = *fid;
  t.afid = ninep::kNoFid;
  t.uname = uname;
  t.aname = aname;
  if (auto r = m->transact(t); !r) {
    m->releaseFid(*fid);
    m->close();
    return std::unexpected(r.error());
  }
  m->rootHandle = FidHandle{*fid, m.get(), 0};
  return m;
}

Result<std::unique_ptr<Mount>> mountWithAname(std::string_view path, std::string_view aname) {
  auto fd = connectUnix(path);
  if (!fd) return std::unexpected(fd.error());
  const char* user = std::getenv("USER");
  std::string_view uname = user && *user ? std::string_view(user) : std::string_view("none");
  return mountOnDescriptor(std::move(*fd), path, uname, aname);
}

std::unique_ptr<Mount> dial() {
  std::string path = socketPath(cli::options().addr);
  const char* aname = std::getenv("QUARN_UNAME");
  if (!aname || !*aname) cli::fatalf("QUARN_UNAME not set");
  auto m = mountWithAname(path, aname);
  if (!m) cli::fatalf("dial %s: %v", path, m.error());
  return std::move(*m);
}

}  // namespace mount
