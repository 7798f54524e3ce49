#include "mount/output_pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"

namespace mount {

std::optional<OutputPipe> OutputPipe::open(int out, std::size_t capacity) {
  // A non-blocking output is left to the copy, whose writes fail as they always have when it is
  // full: a splice moves whole pieces of the engine's pipe, and would fail at other points.
  struct stat st;
  if (::fstat(out, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(out, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  OutputPipe p{out, base::UniqueFd(ends[0]), base::UniqueFd(ends[1])};
  // The pipe must hold a whole reply, or it would fill before the reply is in; a larger one stays.
  int size = ::fcntl(p.input(), F_GETPIPE_SZ);
  if (size >= 0 && std::size_t(size) < capacity) size = ::fcntl(p.input(), F_SETPIPE_SZ, int(capacity));
  if (size < 0 || std::size_t(size) < capacity) return std::nullopt;
  return p;
}

base::Result<> OutputPipe::drain(std::size_t n) {
  while (n > 0) {
    // Both ends block: this waits for a slow reader as a write would.
    ssize_t moved = ::splice(out_.get(), nullptr, to_, nullptr, n, 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::systemErrorText(errno));
    }
    // The bytes are in the pipe already, so the pipe cannot come up empty before n.
    if (moved == 0) return base::fail("unexpected end of the program's pipe");
    n -= std::size_t(moved);
  }
  return {};
}

}  // namespace mount
