/*
 * Loops over write, dropping from the span what each call accepted, so an empty span succeeds
 * without a system call.
 */
#include "base/write_fully.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"

namespace base {

Result<> writeFully(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemErrorText(errno));
    }
    bytes = bytes.subspan(std::size_t(n));
  }
  return {};
}

}  // namespace base
