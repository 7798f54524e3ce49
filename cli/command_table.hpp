#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "commands/commands.hpp"

namespace cli {

// The handler of a command that takes exactly one operand, its path, whatever the word looks like.
using PathHandler = base::Result<> (*)(mount::Mount& m, std::string_view path);
// The handler of a command that parses the options of ls from the words after the command word and
// takes the words left as its paths, any number of them.
using ListingHandler = base::Result<> (*)(mount::Mount& m, const commands::LsOptions& options,
                                          std::span<const std::string_view> paths);

// One command word and its handler, whose kind says how the words after the command word are taken.
struct Command {
  std::string_view word;
  std::variant<PathHandler, ListingHandler> handler;
};

// Every command, in the order the usage text lists them. The word is matched byte for byte.
inline constexpr Command kCommands[] = {
    {"read", commands::cmdRead},     {"write", commands::cmdWrite}, {"rdwr", commands::cmdRdwr},
    {"stat", commands::cmdStat},     {"ls", commands::cmdLs},       {"create", commands::cmdCreate},
    {"remove", commands::cmdRemove}, {"mkdir", commands::cmdMkdir},
};

// The command whose word this is, or nullptr.
const Command* findCommand(std::string_view word);

}  // namespace cli
