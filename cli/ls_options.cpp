/*
 * Binds -d and -l to the caller's LsOptions, runs the flag set over the words, and turns its
 * outcome into either the operands left or an exit status.
 */
#include "cli/ls_options.hpp"

#include "cli/fatal.hpp"
#include "cli/flags.hpp"

namespace cli {
namespace {

constexpr int kHelpStatus = 0;
constexpr int kOptionErrorStatus = 2;

}  // namespace

std::expected<std::span<const std::string_view>, EarlyExit> parseLsOptions(
    std::span<const std::string_view> words, commands::LsOptions& options) {
  FlagSet set("ls");
  set.boolFlag("d", &options.directoryItself, "list directory itself, not contents");
  set.boolFlag("l", &options.longFormat, "long format");
  FlagOutcome parsed = set.parse(words);
  switch (parsed.kind) {
    case FlagOutcome::Parsed:
      // The operands view the caller's array: with rest 1, {"-l", "/a"} leaves {"/a"}.
      return words.subspan(parsed.rest);
    case FlagOutcome::HelpRequested:
      writeStderr(set.usageText());
      return std::unexpected(EarlyExit{kHelpStatus});
    case FlagOutcome::Failed:
      break;
  }
  writeStderr(parsed.message + "\n" + set.usageText());
  return std::unexpected(EarlyExit{kOptionErrorStatus});
}

}  // namespace cli
