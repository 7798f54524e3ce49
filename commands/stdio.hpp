#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace commands {

// One read of standard input; 0 at end of input. Fails as "read /dev/stdin: DESCRIPTION".
base::Result<std::size_t> readStdin(std::span<uint8_t> buffer);

// Writes all bytes to standard output, continuing partial writes. Fails as
// "write /dev/stdout: DESCRIPTION"; a reader that has gone ends the process by SIGPIPE instead.
base::Result<> writeStdout(std::span<const uint8_t> bytes);

// Writes a text to standard output in the same way.
inline base::Result<> writeStdout(std::string_view text) {
  return writeStdout(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace commands
