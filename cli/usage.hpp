#pragma once

#include "cli/program.hpp"

namespace cli {

// Writes the build's usage line and "commands:" with the words of the command table, in its order,
// to standard error; returns the exit status that the run ends with, kFailureStatus.
[[nodiscard]] int usage(const Program& program);

}  // namespace cli
