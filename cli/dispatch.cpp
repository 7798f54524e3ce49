#include "cli/dispatch.hpp"

#include <vector>

#include "cli/fatal.hpp"
#include "cli/flags.hpp"
#include "cli/ls_options.hpp"
#include "cli/options.hpp"
#include "cli/streams.hpp"
#include "cli/usage.hpp"
#include "commands/commands.hpp"
#include "mount/dial.hpp"

namespace cli {
namespace {

// A command that takes exactly one path operand.
struct PathCommand {
  std::string_view word;
  base::Result<> (*handler)(const commands::Dialer& dial, std::string_view path);
};

constexpr PathCommand kPathCommands[] = {
    {"read", commands::cmdRead},   {"write", commands::cmdWrite},   {"rdwr", commands::cmdRdwr},
    {"stat", commands::cmdStat},   {"create", commands::cmdCreate}, {"remove", commands::cmdRemove},
    {"mkdir", commands::cmdMkdir},
};

// Ends the run with the command's diagnostic when it failed.
int finish(const base::Result<>& outcome) {
  if (!outcome) fatalf("%v", outcome.error());
  return 0;
}

}  // namespace

int run(const Program& program, int argc, char** argv) {
  openClosedStandardStreams();
  Options& opts = options();
  opts.programName = program.name;
  opts.usageLine = program.usageLine;

  std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagSet flags(program.name);
  flags.textFlag("a", &opts.addr, "server address");
  if (program.acceptsNoauth) flags.boolFlag("n", &opts.noauth, "no authentication (has no effect)");
  FlagOutcome parsed = flags.parse(words);
  if (parsed.kind == FlagOutcome::Failed) writeStderr(parsed.message + "\n");
  if (parsed.kind != FlagOutcome::Parsed) usage();

  std::span<const std::string_view> rest = std::span(words).subspan(parsed.rest);
  if (rest.empty()) usage();
  std::string_view word = rest[0];
  std::span<const std::string_view> operands = rest.subspan(1);
  // The engine's reports (a malformed reply) go to standard error as they arise.
  commands::Dialer dial = [&opts] { return mount::dial(opts.addr, writeStderr); };
  if (word == "ls") {
    commands::LsOptions lsOptions;
    std::span<const std::string_view> paths = parseLsOptions(operands, lsOptions);
    return finish(commands::cmdLs(dial, lsOptions, paths));
  }
  for (const PathCommand& c : kPathCommands) {
    if (c.word != word) continue;
    if (operands.size() != 1) fatalf("usage: %s %s path", program.name, c.word);
    return finish(c.handler(dial, operands[0]));
  }
  fatalf("unknown command: %s", word);
}

}  // namespace cli
