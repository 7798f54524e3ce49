#include "cli/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/options.hpp"

namespace cli {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(std::size_t(n));
  }
}

void fatalMessage(std::string_view message) {
  std::string line;
  line.reserve(options().programName.size() + message.size() + 3);
  line += options().programName;
  line += ": ";
  line += message;
  line += '\n';
  writeStderr(line);
  exitProgram(1);
}

}  // namespace cli
