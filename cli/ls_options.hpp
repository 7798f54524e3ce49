#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "commands/commands.hpp"

namespace cli {

// How a run ends before it connects: the exit status, every text already written.
struct EarlyExit {
  int status;
};

// Parses the options of ls from the words after the command word and returns the operands. A help
// request shows the options on standard error and ends the run with status 0; an error shows the
// error and the options, and ends it with status 2. Either happens before any connection.
std::expected<std::span<const std::string_view>, EarlyExit> parseLsOptions(
    std::span<const std::string_view> words, commands::LsOptions& options);

}  // namespace cli
