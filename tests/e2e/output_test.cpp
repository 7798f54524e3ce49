// Standard output that fails, for every command that writes to it. A full disk is the run's failure:
// a diagnostic and exit status 1. A reader that has gone ends the process by the broken-pipe signal,
// without a word. Either way the run stops at its first write: nothing goes out after it, neither the
// clunk of a file being read nor the walk of a next operand.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/client.hpp"

namespace {

using namespace support;

struct OutputCase {
  std::string name;
  std::vector<std::string> words;
  Faults faults;    // over a server that says yes to everything
  std::string err;  // on a full disk
  Lines requests;   // all that is sent: the run ends at its first write
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class StandardOutputFault : public testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutputFault, FullDiskEndsTheRunWithADiagnostic) {
  const OutputCase& c = GetParam();
  ScriptedServer server(withFaults(reply::standard, c.faults));
  auto run = clientRun(server, c.words);
  run.stdoutPath = "/dev/full";
  auto r = runProgram(kQuarnVorn, run);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

TEST_P(StandardOutputFault, ReaderGoneEndsTheRunBySigpipe) {
  const OutputCase& c = GetParam();
  ScriptedServer server(withFaults(reply::standard, c.faults));
  auto run = clientRun(server, c.words);
  run.closeStdoutEarly = true;
  auto r = runProgram(kQuarnVorn, run);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

// A file of a few bytes; read and rdwr fail as reading it, the handle left unclunked.
const Faults kFile = {{fault::readAt(0), fault::read("hello world")}};
const std::string kFileErr = "quarn-vorn: read /f: write /dev/stdout: no space left on device\n";

// A directory /d of two files in one Rread. Its listing is read whole and its handle clunked before
// the first entry is written; the operand after it, /a, is never walked.
const std::string kEntries = recordsOf({fileEntry("x"), fileEntry("y", 5)});
const Faults kDirectory = {{fault::nth(ninep::Tstat, 1), fault::stat(dirEntry("d"))},
                           {fault::readAt(0), fault::read(kEntries)}};
const Lines kListing = joined({tx::walkStatClunk({"d"}),
                               {tx::walk(1, 2, {"d"}), tx::open(2, 0), tx::read(2, 0, 65535),
                                tx::read(2, kEntries.size(), 65535), tx::clunk(2)}});
const std::string kStdoutErr = "quarn-vorn: write /dev/stdout: no space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, StandardOutputFault,
    testing::Values(
        OutputCase{"Read",
                   {"read", "/f"},
                   kFile,
                   kFileErr,
                   {tx::walk(1, 2, {"f"}), tx::open(2, 0), tx::read(2, 0, 32768)}},
        OutputCase{"Rdwr",
                   {"rdwr", "/f"},
                   kFile,
                   kFileErr,
                   {tx::walk(1, 2, {"f"}), tx::open(2, 2), tx::write(2, 0, 0), tx::read(2, 0, 32768)}},
        OutputCase{"Stat", {"stat", "/f"}, {}, kStdoutErr, tx::walkStatClunk({"f"})},
        OutputCase{"LsShortListing", {"ls", "/d", "/a"}, kDirectory, kStdoutErr, kListing},
        OutputCase{"LsLongListing", {"ls", "-l", "/d", "/a"}, kDirectory, kStdoutErr, kListing},
        OutputCase{"LsOwnEntry", {"ls", "-d", "/d", "/a"}, kDirectory, kStdoutErr, tx::walkStatClunk({"d"})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
