/*
 * Scans kCommands from the front; a match points into that static table.
 */
#include "cli/command_table.hpp"

namespace cli {

const Command* findCommand(std::string_view word) {
  for (const Command& c : kCommands)
    if (c.word == word) return &c;
  return nullptr;
}

}  // namespace cli
