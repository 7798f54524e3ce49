#include "cli/fatal.hpp"

#include <unistd.h>

#include <string>

#include "base/write_fully.hpp"
#include "cli/options.hpp"

namespace cli {

void writeStderr(std::string_view text) {
  // Nothing is left to tell a failure of standard error to.
  (void)base::writeFully(STDERR_FILENO, text);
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
