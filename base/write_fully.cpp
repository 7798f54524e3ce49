/*
 * Carries on from the result of a first write until no bytes remain or a write fails.
 */
#include "base/write_fully.hpp"

#include "base/system_error.hpp"

namespace base {

Result<> finishWriteFully(int fd, std::span<const uint8_t> bytes, ssize_t first, int errnum) {
  // An interrupted first write took no bytes, so the loop sends them all.
  if (first < 0 && errnum != EINTR) return fail(systemErrorText(errnum));
  if (first > 0) bytes = bytes.subspan(std::size_t(first));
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
