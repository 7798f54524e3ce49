/*
 * Joins the build's own usage line to a fixed command list and writes both at once.
 */
#include "cli/usage.hpp"

#include <string>

#include "cli/fatal.hpp"

namespace cli {

int usage(const Program& program) {
  std::string text(program.usageLine);
  text += "\ncommands: read write rdwr stat ls create remove mkdir\n";
  writeStderr(text);
  return kFailureStatus;
}

}  // namespace cli
