#pragma once

namespace cli {

// Writes the build's usage line and the command list to standard error and exits with status 1.
[[noreturn]] void usage();

}  // namespace cli
