#include <cstdlib>

#include "cli/fatal.hpp"

namespace cli {

// The process ends here; nothing is cleaned up beyond what the C library does at exit.
void exitProgram(int status) {
  std::exit(status);
}

}  // namespace cli
