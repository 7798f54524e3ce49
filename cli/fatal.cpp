/*
 * Builds each closing diagnostic as one piece of text for writeStderr and returns the failure
 * status, leaving it to the caller to end the run.
 */
#include "cli/fatal.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/write_fully.hpp"

namespace cli {

void writeStderr(std::string_view text) {
  // Nothing is left to tell a failure of standard error to.
  (void)base::writeFully(STDERR_FILENO, text);
}

int fatalMessage(const Program& program, std::string_view message) {
  std::string line;
  line.reserve(program.name.size() + message.size() + 3);
  line += program.name;
  line += ": ";
  line += message;
  line += '\n';
  writeStderr(line);
  return kFailureStatus;
}

int fatalOutOfMemory(const Program& program) {
  static constexpr std::string_view kText = ": cannot allocate memory\n";
  char line[128];
  // Cuts the name to at most 103 bytes, the 128 of the buffer less the 25 of the text, so that the
  // newline always fits.
  const std::size_t name = std::min(program.name.size(), sizeof line - kText.size());
  program.name.copy(line, name);
  kText.copy(line + name, kText.size());
  writeStderr(std::string_view(line, name + kText.size()));
  return kFailureStatus;
}

}  // namespace cli
