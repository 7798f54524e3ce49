/*
 * Builds the usage text from kCommands, so a new entry there shows up.
 */
#include "cli/usage.hpp"

#include <string>

#include "cli/command_table.hpp"
#include "cli/fatal.hpp"

namespace cli {

int usage(const Program& program) {
  std::string text(program.usageLine);
  text += "\ncommands:";
  for (const Command& c : kCommands) {
    // The space goes first, giving "commands: read write" with none trailing.
    text += ' ';
    text += c.word;
  }
  text += '\n';
  writeStderr(text);
  return kFailureStatus;
}

}  // namespace cli
