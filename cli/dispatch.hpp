#pragma once

#include "cli/program.hpp"

namespace cli {

// The entry point of both programs: parses the global flags, matches the command word, checks the
// operand count, dials the server and calls the command's handler. Every diagnostic has been
// written to standard error when it returns the run's exit status, which main returns.
int run(const Program& program, int argc, char** argv);

}  // namespace cli
