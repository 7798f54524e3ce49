#include "commands/stdio.hpp"

#include <unistd.h>

#include <cerrno>

#include "cli/format.hpp"

namespace commands {

ninep::Result<std::size_t> readStdin(std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return ninep::fail("read /dev/stdin: " + cli::systemErrorText(errno));
  }
}

ninep::Result<> writeStdout(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ninep::fail("write /dev/stdout: " + cli::systemErrorText(errno));
    }
    bytes = bytes.subspan(std::size_t(n));
  }
  return {};
}

}  // namespace commands
