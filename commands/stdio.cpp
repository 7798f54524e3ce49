/*
 * Hands a short or failed first write to base::finishWriteFully and puts the stream's name before
 * any error it returns.
 */
#include "commands/stdio.hpp"

#include "base/format.hpp"
#include "base/write_fully.hpp"

namespace commands {

base::Result<> finishWriteStdout(std::span<const uint8_t> bytes, ssize_t first, int errnum) {
  if (auto w = base::finishWriteFully(STDOUT_FILENO, bytes, first, errnum); !w)
    return base::failf("write %s: %v", kStdoutName, w.error());
  return {};
}

}  // namespace commands
