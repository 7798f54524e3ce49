#include "cli/usage.hpp"

#include <string>

#include "cli/fatal.hpp"
#include "cli/options.hpp"

namespace cli {

void usage() {
  std::string text(options().usageLine);
  text += "\ncommands: read write rdwr stat ls create remove mkdir\n";
  writeStderr(text);
  exitProgram(1);
}

}  // namespace cli
