#include "mount/dial.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unix_address.hpp"
#include "mount/address.hpp"

namespace mount {

using base::Result;

Result<base::UniqueFd> connectUnix(std::string_view path) {
  auto failure = [path](std::string_view op, int errnum) {
    return base::failf("dial unix %s: %s: %s", path, op, base::systemErrorText(errnum));
  };
  auto addr = base::unixAddress(path);
  if (!addr) return failure("connect", EINVAL);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failure("socket", errno);
  while (::connect(fd.get(), addr->get(), addr->length) != 0) {
    if (errno != EINTR) return failure("connect", errno);
  }
  return fd;
}

Result<std::unique_ptr<Mount>> mountOnDescriptor(base::UniqueFd fd, std::string_view peerName,
                                                 std::string_view uname, std::string_view aname,
                                                 ReportSink report) {
  auto m = std::make_unique<Mount>(Connection(std::move(fd), std::string(peerName)), std::move(report));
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
  m->rootHandle = FidHandle(*fid, m.get());
  return m;
}

Result<std::unique_ptr<Mount>> mountWithAname(std::string_view path, std::string_view aname,
                                              ReportSink report) {
  auto fd = connectUnix(path);
  if (!fd) return std::unexpected(fd.error());
  const char* user = std::getenv("USER");
  std::string_view uname = user && *user ? std::string_view(user) : std::string_view("none");
  return mountOnDescriptor(std::move(*fd), path, uname, aname, std::move(report));
}

Result<std::unique_ptr<Mount>> dial(std::string_view addr, ReportSink report) {
  std::string path = socketPath(addr);
  const char* aname = std::getenv("QUARN_UNAME");
  if (!aname || !*aname) return base::fail("QUARN_UNAME not set");
  auto m = mountWithAname(path, aname, std::move(report));
  if (!m) return base::failf("dial %s: %v", path, m.error());
  return m;
}

}  // namespace mount
