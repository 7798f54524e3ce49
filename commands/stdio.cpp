#include "commands/stdio.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"
#include "base/write_fully.hpp"

namespace commands {

base::Result<std::size_t> readStdin(std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return base::fail("read /dev/stdin: " + base::systemErrorText(errno));
  }
}

base::Result<> writeStdout(std::span<const uint8_t> bytes) {
  if (auto w = base::writeFully(STDOUT_FILENO, bytes); !w) return base::fail("write /dev/stdout: " + w.error().text);
  return {};
}

}  // namespace commands
