// The directory limit of the test build quarn-vorn-small-directories, linked in place of
// commands/directory_limit.cpp.
#include "tests/e2e/small_directory_limit.hpp"

#include "commands/listing.hpp"

namespace commands {

uint64_t directoryLimit() {
  return kSmallDirectoryLimit;
}

}  // namespace commands
