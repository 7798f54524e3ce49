/*
 * Carries on after interrupted reads and short writes on the standard streams; other errors name
 * the stream.
 */
#include "commands/stdio.hpp"

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/write_fully.hpp"

namespace commands {

base::Result<std::size_t> readStdin(std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return base::failf("read /dev/stdin: %s", base::systemErrorText(errno));
  }
}

base::Result<> finishWriteStdout(std::span<const uint8_t> bytes, ssize_t first, int errnum) {
  // An interrupted first write took nothing, so the whole span is still to be written.
  if (first < 0 && errnum != EINTR)
    return base::failf("write /dev/stdout: %s", base::systemErrorText(errnum));
  // With first 3 of 10 bytes, the last 7 remain.
  if (first > 0) bytes = bytes.subspan(std::size_t(first));
  if (auto w = base::writeFully(STDOUT_FILENO, bytes); !w)
    return base::failf("write /dev/stdout: %v", w.error());
  return {};
}

}  // namespace commands
