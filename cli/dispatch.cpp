#include "cli/dispatch.hpp"

#include <new>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_table.hpp"
#include "cli/dial_config.hpp"
#include "cli/fatal.hpp"
#include "cli/flags.hpp"
#include "cli/ls_options.hpp"
#include "cli/streams.hpp"
#include "cli/usage.hpp"
#include "commands/commands.hpp"
#include "mount/dial.hpp"

namespace cli {
namespace {

// The global flags, set by the flag parser.
struct GlobalFlags {
  std::string addr;     // -a: the server's socket path; empty when not given
  bool noauth = false;  // -n of the earlier build: accepted, with no effect
};

// Dials the server as the flags and the environment say, then runs the handler on the Mount; ends
// the run with the diagnostic of whichever fails.
template <class Handler>
int dialAndRun(const Program& program, const GlobalFlags& flags, Handler handler) {
  auto config = dialConfig(flags.addr);
  if (!config) return fatalf(program, "%v", config.error());
  // The engine's reports (a malformed reply), and its trace when the environment asks for one, go to
  // standard error as they arise, before the diagnostic of a run that fails.
  auto m = mount::dial(*config, writeStderr, traceRequested() ? mount::TraceSink(writeStderr) : nullptr);
  if (!m) return fatalf(program, "%v", m.error());
  if (auto done = handler(**m); !done) return fatalf(program, "%v", done.error());
  return 0;
}

// The run, after the standard streams are seen to.
int runCommand(const Program& program, int argc, char** argv) {
  std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  GlobalFlags flags;
  FlagSet set(program.name);
  set.textFlag("a", &flags.addr, "server address");
  if (program.acceptsNoauth) set.boolFlag("n", &flags.noauth, "no authentication (has no effect)");
  FlagOutcome parsed = set.parse(words);
  if (parsed.kind == FlagOutcome::Failed) writeStderr(parsed.message + "\n");
  if (parsed.kind != FlagOutcome::Parsed) return usage(program);

  std::span<const std::string_view> rest = std::span(words).subspan(parsed.rest);
  if (rest.empty()) return usage(program);
  std::string_view word = rest[0];
  std::span<const std::string_view> operands = rest.subspan(1);
  const Command* command = findCommand(word);
  if (!command) return fatalf(program, "unknown command: %s", word);
  if (const auto* listing = std::get_if<ListingHandler>(&command->handler)) {
    commands::LsOptions options;
    options.directoryLimit = program.directoryLimit;
    auto paths = parseLsOptions(operands, options);
    if (!paths) return paths.error().status;
    return dialAndRun(program, flags, [&](mount::Mount& m) { return (*listing)(m, options, *paths); });
  }
  if (operands.size() != 1) return fatalf(program, "usage: %s %s path", program.name, command->word);
  const PathHandler handler = std::get<PathHandler>(command->handler);
  return dialAndRun(program, flags, [&](mount::Mount& m) { return handler(m, operands[0]); });
}

}  // namespace

int run(const Program& program, int argc, char** argv) {
  openClosedStandardStreams();
  // The engine reports what it cannot allocate as an error; an allocation anywhere else that
  // fails still ends the run with a diagnostic, not an abort.
  try {
    return runCommand(program, argc, argv);
  } catch (const std::bad_alloc&) {
    return fatalOutOfMemory(program);
  }
}

}  // namespace cli
