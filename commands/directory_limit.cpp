#include "commands/listing.hpp"

namespace commands {

// Alone in its file: a test build of the program links a limit of its own in its place, one that a
// test reaches without streaming a gibibyte.
uint64_t directoryLimit() {
  return kMaxDirectoryBytes;
}

}  // namespace commands
