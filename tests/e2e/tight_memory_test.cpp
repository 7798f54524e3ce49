// The client in an address space too small for it: a run that gets going ends with its output or
// with one diagnostic saying that memory ran out, never by an abort. Below some limit the C library
// itself cannot start the program; above it every run is sound. The sanitizer build's runtime needs
// far more address space than these limits, so the test is not in that build.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/client.hpp"

#if !defined(__SANITIZE_ADDRESS__)

namespace {

using namespace support;

struct TightCase {
  std::string name;
  std::vector<std::string> words;
  std::string input;
};

class TightMemory : public testing::TestWithParam<TightCase> {};

TEST_P(TightMemory, EndsWithItsOutputOrSaysMemoryRanOut) {
  const TightCase& c = GetParam();
  ScriptedServer server;
  ProgramRun run = clientRun(server, c.words);
  run.input = c.input;
  const ProgramResult unlimited = runProgram(kQuarnVorn, run);
  ASSERT_EQ(unlimited.exitCode, 0) << unlimited.err;

  constexpr std::size_t kLowest = 1024, kHighest = 4096, kStep = 8;  // KiB
  int started = 0, ranOut = 0, done = 0;
  for (std::size_t kib = kLowest; kib <= kHighest; kib += kStep) {
    run.addressSpaceKiB = kib;
    const ProgramResult r = runProgram(kQuarnVorn, run);
    const std::string at = std::to_string(kib) + " KiB: ";
    EXPECT_NE(r.signal, SIGABRT) << at << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << at << r.err;
    if (r.exitCode == 0) {
      EXPECT_EQ(r.out, unlimited.out) << at;
      EXPECT_EQ(r.err, "") << at;
      done++;
    } else if (r.exitCode == 1 && r.err.starts_with("quarn-vorn: ")) {
      EXPECT_TRUE(r.err.ends_with(": cannot allocate memory\n")) << at << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << at << r.err;
      ranOut++;
    } else {
      // The C library could not start the program: nothing of the program's own was written, and
      // every smaller limit failed the same way.
      EXPECT_EQ(started, 0) << at << "signal " << r.signal << ", status " << r.exitCode << ": " << r.err;
      EXPECT_EQ(r.out, "") << at;
      continue;
    }
    started++;
  }
  EXPECT_GT(ranOut, 0) << "no limit made the run short of memory";
  EXPECT_GT(done, 0) << "no limit let the run finish";
}

INSTANTIATE_TEST_SUITE_P(Commands, TightMemory,
                         testing::Values(TightCase{"Stat", {"stat", "/f"}, ""},
                                         TightCase{
                                             "RdwrOfOneMiB", {"rdwr", "/f"}, std::string(1 << 20, 'x')}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

#endif
