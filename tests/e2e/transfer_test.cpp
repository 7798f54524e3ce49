// Moving file contents: read, write and rdwr against a server that holds one file in memory. The
// cases pin the exact Tread and Twrite sequences (offsets, counts, chunking at msize - 24), the
// diagnostics of every failing step, protocol faults of the server, and the standard streams.
// Standard output that is a pipe takes the data through a pipe of the program's own, one that is a
// file gets them copied: the cases of reading run with both, and must see the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "base/write_fully.hpp"
#include "mount/dial.hpp"
#include "mount/files.hpp"
#include "mount/handle_io.hpp"
#include "tests/support/client.hpp"

namespace {

using namespace support;

// A server with one file in memory: every walk, open and clunk succeeds; Tread and Twrite work on
// the bytes at their offsets. maxReply bounds what one Rread carries and one Rwrite acknowledges.
struct MemFile {
  std::string content;
  uint32_t msize = 131072;
  std::size_t maxReply = SIZE_MAX;
  std::size_t pieceSize = 0;  // when set, each Rread goes out in writes of this many bytes

  Reply answer(const Request& q) {
    switch (q.type) {
      case ninep::Tversion:
        return reply::version(q, msize);
      case ninep::Tread: {
        if (q.offset >= content.size()) return reply::read(q, "");
        std::size_t n = std::min({std::size_t(q.count), content.size() - q.offset, maxReply});
        return reply::inPieces(reply::read(q, std::string_view(content).substr(q.offset, n)), pieceSize);
      }
      case ninep::Twrite: {
        std::size_t n = std::min(q.data.size(), maxReply);
        if (content.size() < q.offset + n) content.resize(q.offset + n);
        content.replace(q.offset, n, q.data, 0, n);
        return reply::write(q, uint32_t(n));
      }
      default:
        return reply::standard(q);
    }
  }
  ScriptedServer::Handler handler() {
    return [this](const Request& q) { return answer(q); };
  }
};

// A regular file with the given bytes, removed at the end of the test: standard input read from it
// arrives in whole blocks, unlike a pipe.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes) {
    char tmpl[] = "/tmp/transfer_test.XXXXXX";
    base::UniqueFd fd(mkstemp(tmpl));
    if (!fd) throw std::runtime_error("mkstemp failed");
    path_ = tmpl;
    if (auto written = base::writeFully(fd.get(), bytes); !written)
      throw std::runtime_error("write: " + written.error().text);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Where standard output goes: a pipe, or a regular file, which the data are copied to.
enum class Output { Pipe, File };
constexpr Output kOutputs[] = {Output::Pipe, Output::File};

std::string nameOf(Output o) {
  return o == Output::Pipe ? "standard output a pipe" : "standard output a file";
}

// Runs quarn-vorn as runAgainst does, with standard output where o says; out holds what reached it.
ProgramResult runWithOutput(ScriptedServer& server, Output o, std::vector<std::string> words,
                            std::string input = "") {
  ProgramRun run = support::clientRun(server, std::move(words));
  run.input = std::move(input);
  run.timeoutSeconds = 10;
  if (o == Output::Pipe) return support::runProgram(support::kQuarnVorn, run);
  TempFile out("");
  run.stdoutPath = out.path();
  ProgramResult r = support::runProgram(support::kQuarnVorn, run);
  r.out = contentsOf(out.path());
  return r;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = char(byte(gen));
  return s;
}

// The requests on the file's handle, fid 2; a Tread asks for the 32768-byte buffer unless msize is smaller.
const std::string kWalk = tx::walk(1, 2, {"f"});
const std::string kClunk = tx::clunk(2);

std::string topen(uint8_t mode) {
  return tx::open(2, mode);
}
std::string tread(uint64_t offset, uint32_t count = 32768) {
  return tx::read(2, offset, count);
}
std::string twrite(uint64_t offset, uint32_t count) {
  return tx::write(2, offset, count);
}

// The Treads that copy a file of `size` bytes with full answers: one per count, then the empty one.
std::vector<std::string> treadsOf(std::size_t size, uint32_t count) {
  std::vector<std::string> lines;
  for (uint64_t at = 0; at < size; at += count) lines.push_back(tread(at, count));
  lines.push_back(tread(size, count));
  return lines;
}

struct ChunkCase {
  std::string name;
  uint32_t msize;
  std::size_t size;
  uint32_t count;  // what every Tread asks for
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferReadChunks : public testing::TestWithParam<ChunkCase> {};

// Each Tread asks for the smaller of the 32768-byte buffer and msize - 24, at the running offset,
// until an empty Rread; the bytes reach standard output unchanged and the handle is clunked.
TEST_P(TransferReadChunks, ReadsAtRunningOffsetUntilEmptyRread) {
  const ChunkCase& c = GetParam();
  for (Output o : kOutputs) {
    SCOPED_TRACE(nameOf(o));
    MemFile file{randomBytes(c.size, 1), c.msize};
    ScriptedServer server(file.handler());
    auto r = runWithOutput(server, o, {"read", "/f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == file.content) << "output of " << r.out.size() << " bytes differs";
    EXPECT_EQ(server.transcriptAfterAttach(),
              support::joined({{kWalk, topen(0)}, treadsOf(c.size, c.count), {kClunk}}));
  }
}

INSTANTIATE_TEST_SUITE_P(TransferMsizes, TransferReadChunks,
                         testing::Values(ChunkCase{"EmptyFile", 131072, 0, 32768},
                                         ChunkCase{"LargeMsizeStaysAtBuffer", 131072, 100000, 32768},
                                         ChunkCase{"SmallMsizeBoundsCount", 8216, 20000, 8192}),
                         [](const auto& info) { return info.param.name; });

// A short Rread is no end: the next Tread asks for the full count again, past the bytes received.
TEST(TransferRead, ShortRreadsAskAgainForFullCount) {
  MemFile file{std::string(2500, 'r')};
  file.maxReply = 1000;
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"read", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, file.content);
  EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{kWalk, topen(0), tread(0), tread(1000),
                                                                      tread(2000), tread(2500), kClunk}));
}

// Each read of standard input is one block; a block longer than msize - 24 goes out in several
// Twrites, the offsets running on without gaps. The file gets exactly the input.
TEST(TransferWrite, BlocksOfInputSplitAtMsize) {
  const std::string input = randomBytes(32768 + 100, 2);
  TempFile in(input);
  const std::pair<uint32_t, std::vector<std::string>> cases[] = {
      {8216,
       {twrite(0, 8192), twrite(8192, 8192), twrite(16384, 8192), twrite(24576, 8192), twrite(32768, 100)}},
      {131072, {twrite(0, 32768), twrite(32768, 100)}},
  };
  for (const auto& [msize, twrites] : cases) {
    MemFile file{"", msize};
    ScriptedServer server(file.handler());
    auto run = support::clientRun(server, {"write", "/f"});
    run.stdinPath = in.path();
    auto r = support::runProgram(support::kQuarnVorn, run);
    EXPECT_EQ(r.exitCode, 0) << msize;
    EXPECT_EQ(r.err, "") << msize;
    EXPECT_EQ(r.out, "") << msize;
    EXPECT_EQ(server.transcriptAfterAttach(), support::joined({{kWalk, topen(1)}, twrites, {kClunk}}))
        << msize;
    EXPECT_TRUE(file.content == input) << msize;
  }
}

// A short Rwrite is no error: the next Twrite starts at the first byte not acknowledged.
TEST(TransferWrite, ShortRwriteResendsUnacknowledgedBytes) {
  MemFile file;
  file.maxReply = 4;
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"write", "/f"}, "0123456789");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{kWalk, topen(1), twrite(0, 10), twrite(4, 6), twrite(8, 2), kClunk}));
  std::vector<std::string> carried;
  for (const Request& q : server.requests())
    if (q.type == ninep::Twrite) carried.push_back(q.data);
  EXPECT_EQ(carried, (std::vector<std::string>{"0123456789", "456789", "89"}));
  EXPECT_EQ(file.content, "0123456789");
}

// Each Twrite's front goes just before its data, over bytes the server has taken when a reply was
// short; driven in this process, the data held are as they were once all are written.
TEST(TransferWrite, WriteAllLeavesItsDataAsTheyWere) {
  MemFile file;
  file.maxReply = 4;
  ScriptedServer server(file.handler());
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  auto h = mount::openPath(**m, "/f", ninep::kOwrite);
  ASSERT_TRUE(h.has_value()) << h.error().text;
  const std::string text = "0123456789";
  mount::WriteData data;
  ASSERT_TRUE(data.reserve(text.size()).has_value());
  std::copy(text.begin(), text.end(), data.room().begin());
  data.claim(text.size());
  auto written = mount::writeAll(*h, data);
  ASSERT_TRUE(written.has_value()) << written.error().text;
  EXPECT_EQ(*written, text.size());
  EXPECT_EQ(std::string(data.bytes().begin(), data.bytes().end()), text);
  m->reset();
  EXPECT_EQ(file.content, text);
  std::vector<std::string> carried;
  for (const Request& q : server.requests())
    if (q.type == ninep::Twrite) carried.push_back(q.data);
  EXPECT_EQ(carried, (std::vector<std::string>{"0123456789", "456789", "89"}));
}

// An Rwrite with a byte after its count is malformed: reported where the byte lies, and the write
// fails with nothing sent after it.
TEST(TransferWrite, MalformedRwriteIsReportedAndEndsTheWrite) {
  MemFile file;
  ScriptedServer server(support::withFaults(
      file.handler(),
      {{fault::every(ninep::Twrite), [](const Request& q) {
          return reply::raw({12, 0, 0, 0, ninep::Rwrite, uint8_t(q.tag), uint8_t(q.tag >> 8), 3, 0, 0, 0, 0});
        }}}));
  auto r = support::runAgainst(server, {"write", "/f"}, "new");
  EXPECT_TRUE(r.err.starts_with("bad fcall at  [1/131061] 0x")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nquarn-vorn: write /f: malformed Fcall\n")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{kWalk, topen(1), twrite(0, 3)}));
}

// The open carries OWRITE alone, never truncation: bytes beyond the new data stay.
TEST(TransferWrite, LeavesBytesBeyondNewDataInPlace) {
  MemFile file{std::string(100, '.')};
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"write", "/f"}, "0123456789");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{kWalk, topen(1), twrite(0, 10), kClunk}));
  EXPECT_EQ(file.content, "0123456789" + std::string(90, '.'));
}

TEST(TransferWrite, EmptyInputSendsNoTwrite) {
  MemFile file{"kept"};
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"write", "/f"}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{kWalk, topen(1), kClunk}));
  EXPECT_EQ(file.content, "kept");
}

// rdwr writes its input from offset 0, then reads the whole file back from offset 0: the old bytes
// beyond the new data come out after it.
TEST(TransferRdwr, ReadsBackOldBytesBeyondNewData) {
  MemFile file{"old contents"};
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"rdwr", "/f"}, "NEW");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "NEW contents");
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{kWalk, topen(2), twrite(0, 3), tread(0), tread(12), kClunk}));
}

TEST(TransferRdwr, EmptyInputSendsOneEmptyTwrite) {
  MemFile file{"unchanged"};
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"rdwr", "/f"}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "unchanged");
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{kWalk, topen(2), twrite(0, 0), tread(0), tread(9), kClunk}));
}

// rdwr holds all of its input and sends it in messages of msize - 24 bytes, not in input blocks.
TEST(TransferRdwr, WritesWholeInputInMsizeChunks) {
  const std::string input = randomBytes(300000, 3);
  MemFile file;
  ScriptedServer server(file.handler());
  auto r = support::runAgainst(server, {"rdwr", "/f"}, input);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == input) << "output of " << r.out.size() << " bytes differs";
  EXPECT_EQ(
      server.transcriptAfterAttach(),
      support::joined({{kWalk, topen(2), twrite(0, 131048), twrite(131048, 131048), twrite(262096, 37904)},
                       treadsOf(input.size(), 32768),
                       {kClunk}}));
}

// A few MiB of random bytes written in and read back out arrive byte for byte, the Twrite offsets
// following each other without gap or overlap.
TEST(TransferLarge, RandomBytesSurviveWriteAndRead) {
  const std::string data = randomBytes(3 * 1024 * 1024 + 4321, 4);
  MemFile file;
  ScriptedServer server(file.handler());
  auto w = support::runAgainst(server, {"write", "/f"}, data);
  ASSERT_EQ(w.exitCode, 0) << w.err;
  uint64_t next = 0;
  for (const Request& q : server.requests()) {
    if (q.type != ninep::Twrite) continue;
    EXPECT_EQ(q.offset, next);
    EXPECT_LE(q.data.size(), 32768u);
    next += q.data.size();
  }
  EXPECT_EQ(next, data.size());
  EXPECT_TRUE(file.content == data) << "file of " << file.content.size() << " bytes differs";

  auto r = support::runAgainst(server, {"read", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == data) << "output of " << r.out.size() << " bytes differs";
}

// A failing step: the answers that replace the in-memory file's, and what follows.
struct FailureCase {
  std::string name;
  std::vector<std::string> words;
  std::string input;
  uint32_t msize;
  Faults faults;
  std::string out;
  std::string err;
  std::vector<std::string> transcript;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The server refuses every request of a type; its text reaches the diagnostic unchanged.
Faults refuse(uint8_t type) {
  return {{fault::every(type), fault::rerror("Permission denied.")}};
}

const std::string kDenied = "Permission denied.\n";

class TransferFailure : public testing::TestWithParam<FailureCase> {};

// The diagnostic names the failing operation and the operand, the exit status is 1, output already
// written stays written, and nothing is sent after the failure.
TEST_P(TransferFailure, ReportsAndStops) {
  const FailureCase& c = GetParam();
  for (Output o : kOutputs) {
    SCOPED_TRACE(nameOf(o));
    MemFile file{"hello world", c.msize};
    ScriptedServer server(support::withFaults(file.handler(), c.faults));
    auto r = runWithOutput(server, o, c.words, c.input);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(server.transcriptAfterAttach(), c.transcript);
  }
}

INSTANTIATE_TEST_SUITE_P(TransferSteps, TransferFailure,
                         testing::Values(FailureCase{"ReadWalk",
                                                     {"read", "/f"},
                                                     "",
                                                     131072,
                                                     refuse(ninep::Twalk),
                                                     "",
                                                     "quarn-vorn: open /f: " + kDenied,
                                                     {kWalk}},
                                         FailureCase{"ReadOpen",
                                                     {"read", "/f"},
                                                     "",
                                                     131072,
                                                     refuse(ninep::Topen),
                                                     "",
                                                     "quarn-vorn: open /f: " + kDenied,
                                                     {kWalk, topen(0), kClunk}},
                                         FailureCase{
                                             "ReadLaterTread",
                                             {"read", "/f"},
                                             "",
                                             131072,
                                             {{fault::readAt(11), fault::rerror("Permission denied.")}},
                                             "hello world",
                                             "quarn-vorn: read /f: " + kDenied,
                                             {kWalk, topen(0), tread(0), tread(11)}},
                                         FailureCase{"ReadWrongReplyType",
                                                     {"read", "/f"},
                                                     "",
                                                     131072,
                                                     {{fault::readAt(0), fault::wrongType(ninep::Rwrite)}},
                                                     "",
                                                     "quarn-vorn: read /f: packet type mismatch\n",
                                                     {kWalk, topen(0), tread(0)}},
                                         FailureCase{"WriteWalk",
                                                     {"write", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Twalk),
                                                     "",
                                                     "quarn-vorn: open /f: " + kDenied,
                                                     {kWalk}},
                                         FailureCase{"WriteOpen",
                                                     {"write", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Topen),
                                                     "",
                                                     "quarn-vorn: open /f: " + kDenied,
                                                     {kWalk, topen(1), kClunk}},
                                         FailureCase{"WriteTwrite",
                                                     {"write", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Twrite),
                                                     "",
                                                     "quarn-vorn: write /f: " + kDenied,
                                                     {kWalk, topen(1), twrite(0, 3)}},
                                         FailureCase{"RdwrOpen",
                                                     {"rdwr", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Topen),
                                                     "",
                                                     "quarn-vorn: open /f: " + kDenied,
                                                     {kWalk, topen(2), kClunk}},
                                         FailureCase{"RdwrTwrite",
                                                     {"rdwr", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Twrite),
                                                     "",
                                                     "quarn-vorn: write /f: " + kDenied,
                                                     {kWalk, topen(2), twrite(0, 3)}},
                                         FailureCase{"RdwrTread",
                                                     {"rdwr", "/f"},
                                                     "new",
                                                     131072,
                                                     refuse(ninep::Tread),
                                                     "",
                                                     "quarn-vorn: read /f: " + kDenied,
                                                     {kWalk, topen(2), twrite(0, 3), tread(0)}}),
                         [](const auto& info) { return info.param.name; });

// Replies that break the protocol, a server that hangs up, and a message size with no room for data.
INSTANTIATE_TEST_SUITE_P(
    TransferFaults, TransferFailure,
    testing::Values(
        // The reply is refused whole: none of its bytes reaches standard output.
        FailureCase{"RreadLongerThanAsked",
                    {"read", "/f"},
                    "",
                    131072,
                    {{fault::readAt(11), fault::readPastCount()}},
                    "hello world",
                    "quarn-vorn: read /f: invalid read result\n",
                    {kWalk, topen(0), tread(0), tread(11)}},
        FailureCase{"RreadLongerThanSmallMsizeAsked",
                    {"rdwr", "/f"},
                    "",
                    8216,
                    {{fault::readAt(0), fault::readPastCount()}},
                    "",
                    "quarn-vorn: read /f: invalid read result\n",
                    {kWalk, topen(2), twrite(0, 0), tread(0, 8192)}},
        FailureCase{"HangUpAwaitingRread",
                    {"read", "/f"},
                    "",
                    131072,
                    {{fault::readAt(11), fault::hangUp()}},
                    "hello world",
                    "quarn-vorn: read /f: EOF\n",
                    {kWalk, topen(0), tread(0), tread(11)}},
        FailureCase{"RdwrHangUpAwaitingRread",
                    {"rdwr", "/f"},
                    "",
                    131072,
                    {{fault::readAt(0), fault::hangUp()}},
                    "",
                    "quarn-vorn: read /f: EOF\n",
                    {kWalk, topen(2), twrite(0, 0), tread(0)}},
        FailureCase{"WriteRwriteAboveCarried",
                    {"write", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::writePastCount()}},
                    "",
                    "quarn-vorn: write /f: invalid write result\n",
                    {kWalk, topen(1), twrite(0, 3)}},
        FailureCase{"RdwrRwriteAboveCarried",
                    {"rdwr", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::writePastCount()}},
                    "",
                    "quarn-vorn: write /f: invalid write result\n",
                    {kWalk, topen(2), twrite(0, 3)}},
        FailureCase{"WriteRwriteZero",
                    {"write", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::write(0)}},
                    "",
                    "quarn-vorn: write /f: write made no progress\n",
                    {kWalk, topen(1), twrite(0, 3)}},
        FailureCase{"RdwrRwriteZero",
                    {"rdwr", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::write(0)}},
                    "",
                    "quarn-vorn: write /f: write made no progress\n",
                    {kWalk, topen(2), twrite(0, 3)}},
        // A Twrite's reply other than a well-formed Rwrite of its tag is checked as any reply is.
        FailureCase{"WriteHangUpAwaitingRwrite",
                    {"write", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::hangUp()}},
                    "",
                    "quarn-vorn: write /f: EOF\n",
                    {kWalk, topen(1), twrite(0, 3)}},
        FailureCase{"WriteRwriteOfAnotherTag",
                    {"write", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite),
                      [](const Request& q) {
                        Request other = q;
                        other.tag = uint16_t(q.tag + 1);
                        return reply::write(other, 3);
                      }}},
                    "",
                    "quarn-vorn: write /f: unexpected reply tag\n",
                    {kWalk, topen(1), twrite(0, 3)}},
        FailureCase{"WriteWrongReplyType",
                    {"write", "/f"},
                    "new",
                    131072,
                    {{fault::every(ninep::Twrite), fault::wrongType(ninep::Rread)}},
                    "",
                    "quarn-vorn: write /f: packet type mismatch\n",
                    {kWalk, topen(1), twrite(0, 3)}},
        FailureCase{"ReadMsizeTooSmall",
                    {"read", "/f"},
                    "",
                    24,
                    {},
                    "",
                    "quarn-vorn: read /f: msize too small\n",
                    {kWalk, topen(0)}},
        FailureCase{"WriteMsizeTooSmall",
                    {"write", "/f"},
                    "new",
                    24,
                    {},
                    "",
                    "quarn-vorn: write /f: msize too small\n",
                    {kWalk, topen(1)}},
        FailureCase{"RdwrMsizeTooSmall",
                    {"rdwr", "/f"},
                    "new",
                    24,
                    {},
                    "",
                    "quarn-vorn: write /f: msize too small\n",
                    {kWalk, topen(2)}},
        // The zero-byte Twrite carries no data and still goes out; the read phase then fails.
        FailureCase{"RdwrMsizeTooSmallEmptyInput",
                    {"rdwr", "/f"},
                    "",
                    24,
                    {},
                    "",
                    "quarn-vorn: read /f: msize too small\n",
                    {kWalk, topen(2), twrite(0, 0)}}),
    [](const auto& info) { return info.param.name; });

// Reading standard input fails when it is a directory: write reports it as its copy failing, rdwr
// as reading stdin, before any Twrite.
TEST(TransferStreams, StandardInputThatIsADirectory) {
  const std::tuple<std::string, std::string, int> cases[] = {
      {"write", "quarn-vorn: write /f: read /dev/stdin: is a directory\n", 1},
      {"rdwr", "quarn-vorn: read stdin: read /dev/stdin: is a directory\n", 2},
  };
  for (const auto& [command, err, mode] : cases) {
    MemFile file{"kept"};
    ScriptedServer server(file.handler());
    auto run = support::clientRun(server, {command, "/f"});
    run.stdinPath = "/";
    auto r = support::runProgram(support::kQuarnVorn, run);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{kWalk, topen(mode)})) << command;
    EXPECT_EQ(file.content, "kept") << command;
  }
}

// A descriptor of the test's own, opened on a path, for the engine's transfers driven in this process.
base::UniqueFd opened(const char* path, int flags) {
  base::UniqueFd fd(::open(path, flags | O_CLOEXEC));
  if (!fd) throw std::runtime_error(std::string("open ") + path + " failed");
  return fd;
}

// Both ends of a pipe. Given bytes, it holds them and then ends: its write end is closed.
struct Pipe {
  base::UniqueFd out, in;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    out = base::UniqueFd(ends[0]);
    in = base::UniqueFd(ends[1]);
  }
  explicit Pipe(std::string_view bytes) : Pipe() {
    if (auto written = base::writeFully(in.get(), bytes); !written)
      throw std::runtime_error("write: " + written.error().text);
    in.reset();
  }
  // What waits in the pipe, read without waiting for more.
  std::string waiting() const {
    std::string s(4096, '\0');
    ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
    ssize_t n = ::read(out.get(), s.data(), s.size());
    s.resize(n > 0 ? std::size_t(n) : 0);
    return s;
  }
};

// The engine's transfers driven in this process on the opened handle of /f and a descriptor of the
// test's own: a failure says which side it came from, and names the descriptor as it was given.
struct SideCase {
  std::string name;
  uint8_t mode;
  std::function<mount::TransferResult(mount::FidHandle&)> transfer;
  Faults faults;
  mount::TransferSide side;
  std::string error;
  Lines transcript;  // after the walk and the open
};

void PrintTo(const SideCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferRoomSide : public testing::TestWithParam<SideCase> {};

TEST_P(TransferRoomSide, FailureSaysItsSide) {
  const SideCase& c = GetParam();
  MemFile file{"hello world"};
  ScriptedServer server(support::withFaults(file.handler(), c.faults));
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  auto h = mount::openPath(**m, "/f", c.mode);
  ASSERT_TRUE(h.has_value()) << h.error().text;
  auto done = c.transfer(*h);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().side, c.side);
  EXPECT_EQ(done.error().error.text, c.error);
  m->reset();
  EXPECT_EQ(server.transcriptAfterAttach(), support::joined({{kWalk, topen(c.mode)}, c.transcript}));
  EXPECT_EQ(file.content, "hello world");
}

using mount::TransferSide;

INSTANTIATE_TEST_SUITE_P(
    Transfers, TransferRoomSide,
    testing::Values(
        SideCase{"OutToWhatRefusesWrites",
                 ninep::kOread,
                 [](mount::FidHandle& h) {
                   return mount::copyOut(h, opened("/dev/null", O_RDONLY).get(), "sink");
                 },
                 {},
                 TransferSide::descriptor,
                 "write sink: bad file descriptor",
                 {tread(0)}},
        SideCase{"OutOfAFileTheServerRefuses",
                 ninep::kOread,
                 [](mount::FidHandle& h) {
                   return mount::copyOut(h, opened("/dev/null", O_WRONLY).get(), "sink");
                 },
                 refuse(ninep::Tread),
                 TransferSide::file,
                 "Permission denied.",
                 {tread(0)}},
        SideCase{"InFromWhatCannotBeRead",
                 ninep::kOwrite,
                 [](mount::FidHandle& h) { return mount::copyIn(h, opened("/", O_RDONLY).get(), "source"); },
                 {},
                 TransferSide::descriptor,
                 "read source: is a directory",
                 {}},
        SideCase{"InToAFileTheServerRefuses",
                 ninep::kOwrite,
                 [](mount::FidHandle& h) { return mount::copyIn(h, Pipe("new").out.get(), "source"); },
                 refuse(ninep::Twrite),
                 TransferSide::file,
                 "Permission denied.",
                 {twrite(0, 3)}},
        SideCase{
            "WholeInFromWhatCannotBeRead",
            ninep::kOrdwr,
            [](mount::FidHandle& h) { return mount::copyInWhole(h, opened("/", O_RDONLY).get(), "source"); },
            {},
            TransferSide::descriptor,
            "read source: is a directory",
            {}},
        SideCase{"WholeInToAFileTheServerRefuses",
                 ninep::kOrdwr,
                 [](mount::FidHandle& h) { return mount::copyInWhole(h, Pipe("new").out.get(), "source"); },
                 refuse(ninep::Twrite),
                 TransferSide::file,
                 "Permission denied.",
                 {twrite(0, 3)}}),
    [](const auto& info) { return info.param.name; });

// A transfer on a retired handle fails as any operation on one does, sends nothing and leaves the
// descriptor as it was: nothing of it read, nothing written to it.
TEST(TransferRoom, RetiredHandleTouchesNeitherSide) {
  struct Case {
    std::string name;
    uint8_t mode;
    std::function<mount::TransferResult(mount::FidHandle&, int)> transfer;
    std::string waiting;  // in the pipe before, and so after
  };
  const Case cases[] = {
      {"copyOut", ninep::kOread, [](mount::FidHandle& h, int fd) { return mount::copyOut(h, fd, "sink"); },
       ""},
      {"copyIn", ninep::kOwrite, [](mount::FidHandle& h, int fd) { return mount::copyIn(h, fd, "source"); },
       "new"},
      {"copyInWhole", ninep::kOrdwr,
       [](mount::FidHandle& h, int fd) { return mount::copyInWhole(h, fd, "source"); }, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile file{"hello world"};
    ScriptedServer server(file.handler());
    auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    auto h = mount::openPath(**m, "/f", c.mode);
    ASSERT_TRUE(h.has_value()) << h.error().text;
    ASSERT_TRUE(mount::clunkHandle(*h).has_value());
    Pipe pipe = c.waiting.empty() ? Pipe() : Pipe(c.waiting);
    auto done = c.transfer(*h, c.waiting.empty() ? pipe.in.get() : pipe.out.get());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().side, mount::TransferSide::file);
    EXPECT_EQ(done.error().error.text, "connection has been closed");
    EXPECT_EQ(pipe.waiting(), c.waiting);
    m->reset();
    EXPECT_EQ(server.transcriptAfterAttach(), (Lines{kWalk, topen(c.mode), kClunk}));
  }
}

// A reply to a Tread that breaks off or breaks the protocol. Its front is received first, and its
// data only when the front is sound: what the server sent of it never reaches standard output, and
// the client never waits for bytes that will not come.
struct BrokenRreadCase {
  std::string name;
  std::vector<std::string> words;
  Answer answer;  // to the Tread at offset 11, after the file's 11 bytes
  std::string error;
  std::string badFcall;  // the start of the line before the diagnostic, for a malformed reply
};

void PrintTo(const BrokenRreadCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<uint8_t> sized(uint32_t size, std::vector<uint8_t> rest = {}) {
  std::vector<uint8_t> b = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  for (uint8_t x : rest) b.push_back(x);
  return b;
}

// An Rread to q carrying `carried` bytes of data whose count field says `says`, of which only the
// first `sent` bytes go out before the server hangs up (all of them unless given).
Answer rread(uint32_t carried, uint32_t says, std::size_t sent = SIZE_MAX) {
  return [=](const Request& q) {
    auto b = sized(11 + carried, {ninep::Rread, uint8_t(q.tag), uint8_t(q.tag >> 8), uint8_t(says),
                                  uint8_t(says >> 8), uint8_t(says >> 16), uint8_t(says >> 24)});
    b.resize(b.size() + carried, 'x');
    if (sent >= b.size()) return reply::raw(b);
    b.resize(sent);
    return reply::raw(b, true);
  };
}

Answer withTag(uint16_t tag, Answer a) {
  return [=](const Request& q) {
    Request other = q;
    other.tag = tag;
    return a(other);
  };
}

class TransferBrokenRread : public testing::TestWithParam<BrokenRreadCase> {};

TEST_P(TransferBrokenRread, ShowsNoneOfItAndStops) {
  const BrokenRreadCase& c = GetParam();
  for (Output o : kOutputs) {
    SCOPED_TRACE(nameOf(o));
    MemFile file{"hello world"};
    ScriptedServer server(support::withFaults(file.handler(), {{fault::readAt(11), c.answer}}));
    auto r = runWithOutput(server, o, c.words);
    EXPECT_FALSE(r.timedOut);
    const std::string diagnostic = "quarn-vorn: read /f: " + c.error + "\n";
    if (c.badFcall.empty()) {
      EXPECT_EQ(r.err, diagnostic);
    } else {
      EXPECT_TRUE(r.err.starts_with(c.badFcall + " 0x")) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n" + diagnostic)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "hello world");
    const Lines head = c.words[0] == "read" ? Lines{kWalk, topen(0)} : Lines{kWalk, topen(2), twrite(0, 0)};
    EXPECT_EQ(server.transcriptAfterAttach(), support::joined({head, {tread(0), tread(11)}}));
  }
}

const std::vector<std::string> kRead = {"read", "/f"};

INSTANTIATE_TEST_SUITE_P(
    Replies, TransferBrokenRread,
    testing::Values(
        BrokenRreadCase{"HangUpBeforeReply", kRead, fault::hangUp(), "EOF", ""},
        BrokenRreadCase{"HangUpInsideSize", kRead, rread(5, 5, 2), "unexpected EOF", ""},
        BrokenRreadCase{"HangUpAfterSize", kRead, rread(5, 5, 4), "EOF", ""},
        BrokenRreadCase{"HangUpInsideCount", kRead, rread(5, 5, 9), "unexpected EOF", ""},
        BrokenRreadCase{"HangUpAfterFront", kRead, rread(5, 5, 11), "unexpected EOF", ""},
        BrokenRreadCase{"HangUpInsideData", kRead, rread(20, 20, 18), "unexpected EOF", ""},
        BrokenRreadCase{"HangUpInsideLargeData", kRead, rread(32768, 32768, 20000), "unexpected EOF", ""},
        BrokenRreadCase{"RdwrHangUpInsideData", {"rdwr", "/f"}, rread(20, 20, 18), "unexpected EOF", ""},
        BrokenRreadCase{"SizeBelowFour", kRead, fault::raw(sized(3)), "invalid length", ""},
        BrokenRreadCase{"SizeAboveMsize", kRead, fault::raw(sized(131073)), "message too large", ""},
        // Shorter than an Rread's front: what came is the whole message.
        BrokenRreadCase{
            "ShorterThanFront", kRead,
            [](const Request& q) {
              return reply::raw(sized(9, {ninep::Rread, uint8_t(q.tag), uint8_t(q.tag >> 8), 0, 0}));
            },
            "malformed Fcall", "bad fcall at  [2/131065]"},
        BrokenRreadCase{"CountAboveData", kRead, rread(10, 1000), "malformed Fcall",
                        "bad fcall at  [10/131061]"},
        BrokenRreadCase{"CountBelowData", kRead, rread(10, 5), "malformed Fcall", "bad fcall at  [5/131056]"},
        BrokenRreadCase{"CountAboveAsked", kRead, rread(32769, 32769), "invalid read result", ""},
        BrokenRreadCase{"WrongTag", kRead, withTag(7, rread(10, 10)), "unexpected reply tag", ""},
        BrokenRreadCase{"Rerror", kRead, fault::rerror("Permission denied."), "Permission denied.", ""},
        BrokenRreadCase{"RerrorShorterThanFront", kRead, fault::rerror("x"), "x", ""},
        BrokenRreadCase{"WrongType", kRead, fault::wrongType(ninep::Rwrite), "packet type mismatch", ""}),
    [](const auto& info) { return info.param.name; });

// A reply that arrives in many small pieces takes a slot of a pipe for each piece, more than any
// pipe has: it must not fill the program's pipe and stall, and it comes out whole.
TEST(TransferReadPieces, RepliesInSmallPiecesComeOutWhole) {
  for (std::size_t piece : {1, 1000}) {
    for (Output o : kOutputs) {
      SCOPED_TRACE(nameOf(o) + ", pieces of " + std::to_string(piece));
      MemFile file{randomBytes(40000, 5)};
      file.pieceSize = piece;
      ScriptedServer server(file.handler());
      auto r = runWithOutput(server, o, {"read", "/f"});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == file.content) << "output of " << r.out.size() << " bytes differs";
      EXPECT_EQ(server.transcriptAfterAttach(),
                support::joined({{kWalk, topen(0)}, treadsOf(40000, 32768), {kClunk}}));
    }
  }
}

// A standard-output pipe of one page with a reader that takes little at a time: each reply reaches
// it in many partial moves, and all of it arrives.
TEST(TransferReadPipe, SlowReaderOfASmallPipeGetsEverything) {
  MemFile file{randomBytes(300000, 6)};
  file.pieceSize = 5000;  // several pieces of the pipe for each reply
  ScriptedServer server(file.handler());
  auto run = support::clientRun(server, {"read", "/f"});
  run.stdoutReader.pipeSize = 4096;
  run.stdoutReader.readSize = 1000;
  run.stdoutReader.pauseMillis = 1;
  auto r = support::runProgram(support::kQuarnVorn, run);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == file.content) << "output of " << r.out.size() << " bytes differs";
  EXPECT_EQ(server.transcriptAfterAttach(),
            support::joined({{kWalk, topen(0)}, treadsOf(300000, 32768), {kClunk}}));
}

// The reader goes away while a reply is arriving: once the reply is in, its move to standard output
// ends the run by SIGPIPE, or, when SIGPIPE is ignored, fails as a write would. Nothing is sent after.
TEST(TransferReadPipe, ReaderGoneInMidReply) {
  const std::tuple<bool, int, int, std::string> cases[] = {
      {false, SIGPIPE, -1, ""},
      {true, 0, 1, "quarn-vorn: read /f: write /dev/stdout: broken pipe\n"},
  };
  for (const auto& [ignored, signal, exitCode, err] : cases) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE by default");
    std::promise<void> gone;
    std::shared_future<void> readerGone = gone.get_future().share();
    MemFile file{std::string(100, 'a') + std::string(100, 'b')};
    file.maxReply = 100;
    Answer halfThenRest = [readerGone](const Request& q) {
      return reply::pausing(reply::read(q, std::string(100, 'b')), 50,
                            [readerGone] { readerGone.wait_for(std::chrono::seconds(10)); });
    };
    ScriptedServer server(support::withFaults(file.handler(), {{fault::readAt(100), halfThenRest}}));
    auto run = support::clientRun(server, {"read", "/f"});
    run.stdoutReader.goneAfter = 100;
    run.stdoutReader.gone = [&gone] { gone.set_value(); };
    run.ignoreSigpipe = ignored;
    auto r = support::runProgram(support::kQuarnVorn, run);
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, std::string(100, 'a'));
    EXPECT_EQ(server.transcriptAfterAttach(), (Lines{kWalk, topen(0), tread(0), tread(100)}));
  }
}

// A non-blocking standard output is written to as it always was: a write that finds the pipe full
// fails. Into an empty pipe of one page the first reply's write puts exactly that page.
TEST(TransferReadPipe, NonBlockingStandardOutputFailsWhenFull) {
  MemFile file{randomBytes(40000, 7)};
  ScriptedServer server(file.handler());
  auto run = support::clientRun(server, {"read", "/f"});
  run.stdoutReader.pipeSize = 4096;
  run.stdoutReader.nonBlocking = true;
  run.stdoutReader.afterExit = true;
  auto r = support::runProgram(support::kQuarnVorn, run);
  EXPECT_EQ(r.err, "quarn-vorn: read /f: write /dev/stdout: resource temporarily unavailable\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out == file.content.substr(0, 4096)) << "output of " << r.out.size() << " bytes";
  EXPECT_EQ(server.transcriptAfterAttach(), (Lines{kWalk, topen(0), tread(0)}));
}

}  // namespace
