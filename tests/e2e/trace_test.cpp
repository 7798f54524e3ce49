// The trace of a run's messages (QUARN_TRACE): a line on standard error for every message sent and
// received, in order and before the run's diagnostic, each reply with its time; with the variable
// unset or empty, and also with it set, the wire, the output and the exit status are as untraced.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/client.hpp"

namespace {

using namespace support;

// What a traced run wrote to standard error: the trace lines it began with, each reply's time
// replaced by N, and everything from the first line that is not one of them.
struct SplitStderr {
  Lines trace;
  std::string rest;
};

SplitStderr split(const std::string& err) {
  static const std::regex time(R"(^<- [0-9]+us )");
  SplitStderr s;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = err.substr(at, end - at);
    if (!line.starts_with("-> ") && !line.starts_with("<- ")) break;
    s.trace.push_back(std::regex_replace(line, time, "<- Nus "));
    at = end + 1;
  }
  s.rest = err.substr(at);
  return s;
}

// The "bad fcall at" line with the address it shows, which differs from run to run, left out.
std::string withoutAddress(const std::string& err) {
  return std::regex_replace(err, std::regex(R"(\] 0x[0-9a-f]+\n)"), "] 0x...\n");
}

// The text with the server's socket path, which differs from server to server, shown as SOCKET.
std::string withSocketShownAs(std::string text, const ScriptedServer& server) {
  const std::string& path = server.socketPath();
  for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos;)
    text.replace(at, path.size(), "SOCKET");
  return text;
}

// A run of quarn-vorn against the server, with QUARN_TRACE set to trace unless that is nullopt.
ProgramResult runTraced(ScriptedServer& server, std::vector<std::string> words,
                        std::optional<std::string> trace, std::string input = "") {
  ProgramRun run = clientRun(server, std::move(words));
  if (trace) run.env.push_back("QUARN_TRACE=" + *trace);
  run.input = std::move(input);
  return runProgram(kQuarnVorn, run);
}

// The trace of the version exchange and the attach with the standard server's replies.
const Lines kDialTrace = {
    R"(-> Tversion tag 65535 msize 131072 version "9P2000")",
    R"(<- Nus Rversion tag 65535 msize 131072 version "9P2000")",
    R"(-> Tattach tag 1 fid 1 afid 4294967295 uname "tester" aname "quarn")",
    "<- Nus Rattach tag 1 qid (0 0 00)",
};

// The trace of a walk from the root to fid 2 with one name, answered in full.
Lines walkTrace(const std::string& shownName) {
  return {"-> Twalk tag 1 fid 1 newfid 2 nwname 1 0 " + shownName, "<- Nus Rwalk tag 1 nwqid 1 0 (100 0 00)"};
}

const Lines kStatTrace = {
    "-> Tstat tag 1 fid 2",
    R"(<- Nus Rstat tag 1 stat { name "file" uid "adm" gid "adm" muid "adm" qid (42 1 00) mode 0644 )"
    "atime 0 mtime 0 length 0 type 0 dev 0 }",
};

const Lines kClunkTrace = {"-> Tclunk tag 1 fid 2", "<- Nus Rclunk tag 1"};

const Lines kOpenTrace = {"-> Topen tag 1 fid 2 mode 0", "<- Nus Ropen tag 1 qid (0 0 00) iounit 0"};

TEST(Trace, StatShowsEveryMessageInOrder) {
  ScriptedServer server;
  auto r = runTraced(server, {"stat", "/f"}, "1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- adm adm 0 Jan  1 00:00 file\n");
  const SplitStderr err = split(r.err);
  EXPECT_EQ(err.trace, joined({kDialTrace, walkTrace(R"("f")"), kStatTrace, kClunkTrace}));
  EXPECT_EQ(err.rest, "");
}

// The same runs with QUARN_TRACE unset, empty and set (to any text, "0" too): the same bytes on the
// wire, the same output and exit status; standard error the same but for the trace in front of it,
// which only a value that is not empty asks for.
TEST(Trace, ChangesNeitherTheWireNorTheOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string input;
    Faults faults;
  };
  const Case cases[] = {
      {"stat", {"stat", "/f"}, "", {}},
      {"read", {"read", "/a/b"}, "", {{fault::readAt(0), fault::read("abc")}}},
      {"write", {"write", "/f"}, "hello\n", {}},
      {"failed open", {"read", "/f"}, "", {{fault::every(ninep::Topen), fault::rerror("permission denied")}}},
      {"malformed reply",
       {"stat", "/f"},
       "",
       {{fault::every(ninep::Tstat), fault::raw({7, 0, 0, 0, 106, 1, 0})}}},
  };
  for (const Case& c : cases) {
    ScriptedServer plain(withFaults(reply::standard, c.faults));
    const ProgramResult untraced = runTraced(plain, c.words, std::nullopt, c.input);
    const std::vector<uint8_t> wire = plain.received();
    for (const std::string value : {"", "1", "0"}) {
      SCOPED_TRACE(c.name + ", QUARN_TRACE=" + value);
      ScriptedServer server(withFaults(reply::standard, c.faults));
      const ProgramResult r = runTraced(server, c.words, value, c.input);
      EXPECT_EQ(server.received(), wire);
      EXPECT_EQ(r.out, untraced.out);
      EXPECT_EQ(r.exitCode, untraced.exitCode);
      const SplitStderr err = split(r.err);
      EXPECT_EQ(err.trace.empty(), value.empty());
      EXPECT_EQ(withoutAddress(err.rest), withoutAddress(untraced.err));
    }
  }
}

// Reading traces the data by their count alone, and the same whether they go into a pipe, where
// they are spliced and never enter the program, or into a file, where they are copied.
TEST(Trace, ReadShowsEachRreadByItsCountIntoAPipeAndIntoAFile) {
  for (bool intoFile : {false, true}) {
    SCOPED_TRACE(intoFile ? "into a file" : "into a pipe");
    ScriptedServer server(withFaults(reply::standard, {{fault::readAt(0), fault::read("hello")}}));
    ProgramRun run = clientRun(server, {"read", "/f"});
    run.env.push_back("QUARN_TRACE=1");
    const std::string outPath = server.directory() + "/out";
    if (intoFile) {
      std::ofstream{outPath};
      run.stdoutPath = outPath;
    }
    const ProgramResult r = runProgram(kQuarnVorn, run);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    if (intoFile) {
      std::ifstream in(outPath);
      out.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(out, "hello");
    const SplitStderr err = split(r.err);
    EXPECT_EQ(err.trace, joined({kDialTrace,
                                 walkTrace(R"("f")"),
                                 kOpenTrace,
                                 {"-> Tread tag 1 fid 2 offset 0 count 32768", "<- Nus Rread tag 1 count 5",
                                  "-> Tread tag 1 fid 2 offset 5 count 32768", "<- Nus Rread tag 1 count 0"},
                                 kClunkTrace}));
    EXPECT_EQ(err.rest, "");
  }
}

// A write's Twrites show their data by count, and each Rwrite what the server took: here all but
// the last byte at first, then that byte.
TEST(Trace, WriteShowsEachTwriteByItsCount) {
  ScriptedServer server(withFaults(reply::standard, {{fault::nth(ninep::Twrite, 1), fault::write(5)}}));
  auto r = runTraced(server, {"write", "/f"}, "1", "hello\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const SplitStderr err = split(r.err);
  EXPECT_EQ(err.trace, joined({kDialTrace,
                               walkTrace(R"("f")"),
                               {"-> Topen tag 1 fid 2 mode 1", "<- Nus Ropen tag 1 qid (0 0 00) iounit 0",
                                "-> Twrite tag 1 fid 2 offset 0 count 6", "<- Nus Rwrite tag 1 count 5",
                                "-> Twrite tag 1 fid 2 offset 5 count 1", "<- Nus Rwrite tag 1 count 1"},
                               kClunkTrace}));
  EXPECT_EQ(err.rest, "");
}

// A long listing: the directory's own entry, then its reads, whose records are shown by their count.
TEST(Trace, LongListingShowsTheDirectoryReadsByTheirCount) {
  const std::string records = recordsOf({fileEntry("a", 3), fileEntry("b")});
  ScriptedServer server(withFaults(reply::standard, {{fault::every(ninep::Tstat), fault::stat(dirEntry("d"))},
                                                     {fault::readAt(0), fault::read(records)}}));
  auto r = runTraced(server, {"ls", "-l", "/d"}, "1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- adm adm 3 Jan  1 00:00 a\n-rw-r--r-- adm adm 0 Jan  1 00:00 b\n");
  const std::string n = std::to_string(records.size());
  const SplitStderr err = split(r.err);
  EXPECT_EQ(err.trace,
            joined({kDialTrace,
                    walkTrace(R"("d")"),
                    {"-> Tstat tag 1 fid 2",
                     R"(<- Nus Rstat tag 1 stat { name "d" uid "adm" gid "adm" muid "adm" qid (42 1 80) )"
                     "mode 020000000755 atime 0 mtime 0 length 0 type 0 dev 0 }"},
                    kClunkTrace,
                    walkTrace(R"("d")"),
                    kOpenTrace,
                    {"-> Tread tag 1 fid 2 offset 0 count 65535", "<- Nus Rread tag 1 count " + n,
                     "-> Tread tag 1 fid 2 offset " + n + " count 65535", "<- Nus Rread tag 1 count 0"},
                    kClunkTrace}));
  EXPECT_EQ(err.rest, "");
}

// Every way an exchange can fail shows in the trace, before the diagnostic (and the "bad fcall" line
// of a malformed reply), and the run goes on as it does untraced: the reply to the Tstat of
// "stat /f" is broken, or the connection is once the walk is answered.
struct BrokenCase {
  std::string name;
  Faults faults;
  Lines trace;  // after the walk's
};

class TraceOfBrokenExchange : public testing::TestWithParam<BrokenCase> {};

TEST_P(TraceOfBrokenExchange, ShowsWhatCameBeforeTheDiagnostic) {
  const BrokenCase& c = GetParam();
  ScriptedServer plain(withFaults(reply::standard, c.faults));
  const ProgramResult untraced = runTraced(plain, {"stat", "/f"}, std::nullopt);
  ScriptedServer server(withFaults(reply::standard, c.faults));
  const ProgramResult r = runTraced(server, {"stat", "/f"}, "1");
  EXPECT_EQ(r.exitCode, untraced.exitCode);
  EXPECT_EQ(r.out, untraced.out);
  EXPECT_EQ(server.transcript(), plain.transcript());
  const SplitStderr err = split(withSocketShownAs(r.err, server));
  EXPECT_EQ(err.trace, joined({kDialTrace, walkTrace(R"("f")"), c.trace}));
  EXPECT_EQ(withoutAddress(err.rest), withoutAddress(withSocketShownAs(untraced.err, plain)));
  EXPECT_NE(err.rest, "");
}

// An Rstat whose record's size field says 5 bytes, none of which follow.
std::vector<uint8_t> cutRstat() {
  return {9, 0, 0, 0, ninep::Rstat, 1, 0, 5, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceOfBrokenExchange,
    testing::Values(
        // A well-formed reply leaves the connection as it was: the clunk goes out.
        BrokenCase{"Rerror",
                   {{fault::every(ninep::Tstat), fault::rerror("permission denied")}},
                   joined({{"-> Tstat tag 1 fid 2", R"(<- Nus Rerror tag 1 ename "permission denied")"},
                           kClunkTrace})},
        BrokenCase{"WrongType",
                   {{fault::every(ninep::Tstat), fault::wrongType(ninep::Rclunk)}},
                   joined({{"-> Tstat tag 1 fid 2", "<- Nus Rclunk tag 1"}, kClunkTrace})},
        BrokenCase{"Malformed",
                   {{fault::every(ninep::Tstat), fault::raw(cutRstat())}},
                   {"-> Tstat tag 1 fid 2",
                    "<- Nus malformed message of 9 bytes type 125 (Rstat) stopped at 9: 09 00 00 00 7d 01 00 "
                    "05 00"}},
        BrokenCase{"HangUp",
                   {{fault::every(ninep::Tstat), fault::hangUp()}},
                   {"-> Tstat tag 1 fid 2", "<- Nus connection ended: EOF"}},
        BrokenCase{"HangUpInsideReply",
                   {{fault::every(ninep::Tstat), fault::raw({20, 0, 0, 0, ninep::Rstat, 1}, true)}},
                   {"-> Tstat tag 1 fid 2", "<- Nus connection ended: unexpected EOF"}},
        BrokenCase{"Reset",
                   {{fault::every(ninep::Twalk), fault::resetAfter(reply::standard)}},
                   {"-> Tstat tag 1 fid 2",
                    "<- Nus connection ended: read unix @->SOCKET: read: connection reset by peer"}},
        BrokenCase{"NoLongerReading",
                   {{fault::every(ninep::Twalk), fault::refusingInput(reply::standard)}},
                   {"-> Tstat tag 1 fid 2", "-> connection ended: write unix @->SOCKET: write: broken pipe"}},
        BrokenCase{"SizeBelowFour",
                   {{fault::every(ninep::Tstat), fault::raw({3, 0, 0, 0})}},
                   {"-> Tstat tag 1 fid 2", "<- Nus reply refused: invalid length"}},
        BrokenCase{"SizeAboveMsize",
                   {{fault::every(ninep::Tstat), fault::raw({1, 0, 2, 0})}},  // 131073 bytes
                   {"-> Tstat tag 1 fid 2", "<- Nus reply refused: message too large"}}),
    [](const auto& info) { return info.param.name; });

// No control byte and no character that changes how a line shows reaches standard error raw from
// the trace: a name with an escape sequence and a right-to-left override is shown escaped.
TEST(Trace, ShowsNamesAndErrorTextsEscaped) {
  const std::string name =
      "a\x1b[2Jb\xe2\x80\xae"
      "c";
  ScriptedServer server(
      withFaults(reply::standard, {{fault::every(ninep::Tstat), fault::rerror("no\x1b]0;x\x07")}}));
  auto r = runTraced(server, {"stat", "/" + name}, "1");
  const SplitStderr err = split(r.err);
  EXPECT_EQ(err.trace, joined({kDialTrace,
                               walkTrace(R"("a\x1b[2Jb\u202ec")"),
                               {"-> Tstat tag 1 fid 2", R"(<- Nus Rerror tag 1 ename "no\x1b]0;x\a")"},
                               kClunkTrace}));
  for (const std::string& line : err.trace) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
  }
  // The diagnostic passes the server's text on unchanged, as untraced.
  EXPECT_EQ(err.rest, "quarn-vorn: stat /" + name + ": no\x1b]0;x\x07\n");
}

// A reply's time counts from its request: a reply held back for a while shows at least that long.
TEST(Trace, TimesEachReplyFromItsRequest) {
  constexpr auto kHeld = std::chrono::milliseconds(80);
  ScriptedServer server(withFaults(reply::standard, {{fault::every(ninep::Tstat), [&](const Request& q) {
                                                        return reply::pausing(reply::standard(q), 0, [&] {
                                                          std::this_thread::sleep_for(kHeld);
                                                        });
                                                      }}}));
  auto r = runTraced(server, {"stat", "/f"}, "1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(\n<- ([0-9]+)us Rstat )"))) << r.err;
  EXPECT_GE(std::stoll(m[1]), std::chrono::microseconds(kHeld).count());
}

}  // namespace
