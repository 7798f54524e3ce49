/*
 * Builds an attached Mount in layers: dial calls mountWithAname, which connects the socket and
 * hands it to mountOnDescriptor for the 9P handshake. The version exchange comes first because it
 * settles the message size for what follows; then a fid is allocated and attached as the root.
 * Ownership of the descriptor moves down into the Connection, and errors travel back up as
 * results.
 */
#include "mount/dial.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unix_address.hpp"

namespace mount {

using base::Result;

namespace {

// Connects a Unix-domain stream socket to a path; a path beginning with "@" names the abstract
// namespace. Fails as "dial unix PATH: connect: DESCRIPTION".
Result<base::UniqueFd> connectUnix(std::string_view path) {
  auto failure = [path](std::string_view op, int errnum) {
    return base::failf("dial unix %s: %s: %s", path, op, base::systemErrorText(errnum));
  };
  auto addr = base::unixAddress(path);
  // A path that cannot be made into a socket address is reported as a failed connect, before a
  // socket exists.
  if (!addr) return failure("connect", EINVAL);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failure("socket", errno);
  while (::connect(fd.get(), addr->get(), addr->length) != 0) {
    if (errno != EINTR) return failure("connect", errno);
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Mount>> mountOnDescriptor(base::UniqueFd fd, std::string_view peerName,
                                                 std::string_view uname, std::string_view aname,
                                                 ReportSink report, TraceSink trace) {
  auto m = std::make_unique<Mount>(Connection(std::move(fd), std::string(peerName)), std::move(report),
                                   std::move(trace));
  if (auto v = m->negotiateVersion(); !v) return v.error();
  auto fid = m->allocFid();
  if (!fid) return fid.error();
  ninep::Fcall t;
  t.type = ninep::Tattach;
  t.fid = *fid;
  // Tells the server that no authentication fid goes with this attach.
  t.afid = ninep::kNoFid;
  t.uname = uname;
  t.aname = aname;
  if (auto r = m->transact(t); !r) {
    m->releaseFid(*fid);
    m->close();
    return r.error();
  }
  // Set only once the attach has succeeded. The handle keeps a plain pointer to the Mount, which
  // stays good when m is returned, since moving the unique_ptr does not move the object.
  m->rootHandle = FidHandle(*fid, m.get());
  return m;
}

Result<std::unique_ptr<Mount>> mountWithAname(std::string_view path, std::string_view uname,
                                              std::string_view aname, ReportSink report, TraceSink trace) {
  auto fd = connectUnix(path);
  if (!fd) return fd.error();
  // The path doubles as the peer name that error texts fall back on.
  return mountOnDescriptor(std::move(*fd), path, uname, aname, std::move(report), std::move(trace));
}

Result<std::unique_ptr<Mount>> dial(const DialConfig& config, ReportSink report, TraceSink trace) {
  auto m = mountWithAname(config.socketPath, config.uname, config.aname, std::move(report), std::move(trace));
  // The prefix goes in front of the inner error, so a failed connect reads "dial /tmp/s: dial unix
  // /tmp/s: connect: ...".
  if (!m) return base::failf("dial %s: %v", config.socketPath, m.error());
  return m;
}

}  // namespace mount
