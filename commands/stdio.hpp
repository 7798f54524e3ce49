#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace commands {

// The names the standard streams go by in the errors of reading and writing them, whatever they are
// connected to.
inline constexpr std::string_view kStdinName = "/dev/stdin";
inline constexpr std::string_view kStdoutName = "/dev/stdout";

// The rest of a writeStdout whose first write took fewer than all bytes: it returned first, and
// left errnum when that was -1.
base::Result<> finishWriteStdout(std::span<const uint8_t> bytes, ssize_t first, int errnum);

// Writes all bytes to standard output, continuing partial writes. Fails as
// "write /dev/stdout: DESCRIPTION"; a reader that has gone ends the process by SIGPIPE instead.
// Inline, for a listing writes once per entry: a write that takes every byte, as nearly all do,
// goes no further than here.
inline base::Result<> writeStdout(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
  if (n >= 0 && std::size_t(n) == bytes.size()) return {};
  return finishWriteStdout(bytes, n, errno);
}

// Writes a text to standard output in the same way.
inline base::Result<> writeStdout(std::string_view text) {
  return writeStdout(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace commands
