#pragma once

#include <string_view>

namespace cli {

// What sets one build apart from the other: its name in texts, its first usage line and whether it
// accepts the ignored -n flag.
struct Program {
  std::string_view name;
  std::string_view usageLine;
  bool acceptsNoauth = false;
};

// The entry point of both programs: parses the global flags, matches the command word, checks the
// operand count and calls the command's handler. Returns the exit status of a successful run.
int run(const Program& program, int argc, char** argv);

}  // namespace cli
