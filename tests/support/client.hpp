#pragma once

#include <string>
#include <vector>

#include "tests/support/fault.hpp"
#include "tests/support/records.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/transcript.hpp"

namespace support {

inline const std::string kQuarnVorn = QUARN_VORN_BIN;
inline const std::string kVorn = VORN_BIN;

// The environment of a client run in tests: a fixed user and attach name, nothing else.
inline std::vector<std::string> clientEnv(std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"USER=tester", "QUARN_UNAME=quarn", "TZ=UTC", "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A run of quarn-vorn with "-a SOCKET" in front of the given words, in the environment above, for the
// cases that change more of the run than its input.
inline ProgramRun clientRun(ScriptedServer& server, std::vector<std::string> words) {
  ProgramRun run;
  run.args = {"-a", server.socketPath()};
  run.args.insert(run.args.end(), words.begin(), words.end());
  run.env = clientEnv();
  return run;
}

// Runs quarn-vorn with "-a SOCKET" in front of the given words.
inline ProgramResult runAgainst(ScriptedServer& server, std::vector<std::string> words,
                                std::string input = "", const std::string& binary = kQuarnVorn) {
  ProgramRun run = clientRun(server, std::move(words));
  run.input = std::move(input);
  return runProgram(binary, run);
}

}  // namespace support
