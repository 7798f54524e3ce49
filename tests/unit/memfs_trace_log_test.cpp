// The server's trace: each line after its time and its connection's number, written at once to a file
// and through a buffer to anything else, so that a descriptor that takes nothing holds nothing up;
// the lines that find the buffer full are counted where they are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "tools/memfs/trace_log.hpp"

namespace {

using memfs::TraceLog;
using Clock = std::chrono::steady_clock;

// A line of the trace split into its time, in microseconds since the log was made, and what follows;
// no time when the line does not begin with one as the trace writes it.
struct Traced {
  std::optional<uint64_t> micros;
  std::string rest;
};

std::vector<Traced> tracedLines(const std::string& text) {
  static const std::regex kTime(R"(^(?=[ 0-9]{4}[0-9]\.) *([0-9]+)\.([0-9]{6}) )");
  std::vector<Traced> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, kTime))
      out.push_back({std::stoull(m[1]) * 1'000'000 + std::stoull(m[2]), m.suffix()});
    else
      out.push_back({std::nullopt, l});
  }
  return out;
}

// The text of the line numbered i that the tests write: long enough for a buffer of a few KiB to
// fill quickly.
std::string lineText(std::size_t i) {
  return "Tstat tag 1 fid " + std::to_string(i) + " " + std::string(100, 'x');
}

// Long enough for a loaded machine running a sanitizer build; only a failing case waits it out.
constexpr int kWaitMilliseconds = 10000;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read = base::UniqueFd(fds[0]);
    write = base::UniqueFd(fds[1]);
  }
  // Fills the pipe until it takes no more, through a description of its own, so that the write end
  // stays blocking for the log; returns the bytes written.
  std::size_t fill() {
    base::UniqueFd own(open(("/proc/self/fd/" + std::to_string(write.get())).c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(own) << "no description of the pipe's own";
    std::size_t filled = 0;
    const std::string chunk(4096, '-');
    for (ssize_t n; (n = ::write(own.get(), chunk.data(), chunk.size())) > 0;) filled += std::size_t(n);
    return filled;
  }
  // Reads until what has been read ends with until, or nothing comes for some seconds.
  std::string readUntil(std::string_view until) {
    std::string got;
    char c;
    pollfd p{read.get(), POLLIN, 0};
    while (!std::string_view(got).ends_with(until) && poll(&p, 1, kWaitMilliseconds) == 1 &&
           ::read(read.get(), &c, 1) == 1)
      got.push_back(c);
    return got;
  }
  // Reads until the end, once every write end is closed.
  std::string readAll() {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(read.get(), buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    return got;
  }
  base::UniqueFd read, write;
};

TEST(TraceLog, EachLineHasTheTimeSinceTheLogWasMadeAndItsConnection) {
  for (bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "to a file" : "to a pipe");
    char path[] = "/tmp/memfs-trace.XXXXXX";
    base::UniqueFd file(mkstemp(path));
    ASSERT_TRUE(file);
    unlink(path);
    Pipe pipe;
    std::string text;
    {
      TraceLog log(toFile ? file.get() : pipe.write.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log.line(1, "Tversion tag 65535 msize 8192 version \"9P2000\"");
      log.line(12, "Rclunk tag 1");
      if (toFile) {
        // A file has each line at once.
        text.resize(4096);
        ssize_t n = pread(file.get(), text.data(), text.size(), 0);
        text.resize(n > 0 ? std::size_t(n) : 0);
      }
    }
    if (!toFile) {
      pipe.write.reset();
      text = pipe.readAll();
    }
    auto lines = tracedLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rest, "1: Tversion tag 65535 msize 8192 version \"9P2000\"");
    EXPECT_EQ(lines[1].rest, "12: Rclunk tag 1");
    ASSERT_TRUE(lines[0].micros && lines[1].micros) << text;
    EXPECT_GE(*lines[0].micros, 20'000u) << text;
    EXPECT_LT(*lines[0].micros, 10'000'000u) << text;
    EXPECT_GE(*lines[1].micros, *lines[0].micros);
  }
}

// While the pipe takes nothing, writing lines costs no wait: those that fit the buffer wait there,
// the rest are counted. Once the pipe is read, the lines that waited come out, then the count where
// the others are missing, then the lines written after it.
TEST(TraceLog, LinesThatFindTheBufferFullAreCountedWhereTheyAreMissing) {
  constexpr std::size_t kBuffer = 4096, kWhileFull = 500, kAfter = 3;
  Pipe pipe;
  const std::size_t filled = pipe.fill();
  std::string text;
  {
    TraceLog log(pipe.write.get(), kBuffer);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kWhileFull; i++) log.line(1, lineText(i));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // Read up to the line of the count, which comes as soon as the pipe takes what waited before it.
    text = pipe.readUntil(" lines\n");
    for (std::size_t i = kWhileFull; i < kWhileFull + kAfter; i++) log.line(2, lineText(i));
  }
  pipe.write.reset();
  text += pipe.readAll();
  ASSERT_GE(text.size(), filled);
  ASSERT_EQ(text.substr(0, filled), std::string(filled, '-'));
  auto lines = tracedLines(text.substr(filled));

  std::size_t next = 0, at = 0;
  for (; at < lines.size() && lines[at].rest == "1: " + lineText(next); at++) next++;
  ASSERT_LT(at, lines.size()) << "no count of the lines left out";
  EXPECT_GT(next, 0u) << "none of the lines waited in the buffer";
  EXPECT_LE(next * lineText(0).size(), 2 * kBuffer) << "more waited than the buffer holds";
  const std::size_t leftOut = kWhileFull - next;
  EXPECT_EQ(lines[at].rest, "trace: left out " + std::to_string(leftOut) + " lines");
  std::vector<std::string> after;
  for (std::size_t i = at + 1; i < lines.size(); i++) after.push_back(lines[i].rest);
  std::vector<std::string> expected;
  for (std::size_t i = kWhileFull; i < kWhileFull + kAfter; i++) expected.push_back("2: " + lineText(i));
  EXPECT_EQ(after, expected);
  for (const Traced& l : lines) EXPECT_TRUE(l.micros.has_value()) << l.rest;
}

// At the end the log writes out what waits, then the count of what was left out, for as long as the
// descriptor takes it; one that takes nothing keeps the end waiting for no more than a moment.
TEST(TraceLog, TheEndWritesOutWhatWaitsAndTheCountButDoesNotWaitForADescriptorThatTakesNothing) {
  constexpr std::size_t kLines = 100;
  for (bool read : {true, false}) {
    SCOPED_TRACE(read ? "the pipe is read" : "the pipe is not read");
    Pipe pipe;
    const std::size_t filled = pipe.fill();
    std::string text;
    std::thread reader;
    const auto start = Clock::now();
    {
      TraceLog log(pipe.write.get(), 4096);
      for (std::size_t i = 0; i < kLines; i++) log.line(1, lineText(i));
      if (read) reader = std::thread([&] { text = pipe.readAll(); });
    }
    const auto took = Clock::now() - start;
    pipe.write.reset();
    if (!read) {
      EXPECT_GE(took, TraceLog::kEndWait);
      EXPECT_LT(took, TraceLog::kEndWait + std::chrono::seconds(3));
      continue;
    }
    reader.join();
    ASSERT_GE(text.size(), filled);
    auto lines = tracedLines(text.substr(filled));
    ASSERT_GE(lines.size(), 2u);
    std::size_t shown = 0;
    for (; shown + 1 < lines.size(); shown++) EXPECT_EQ(lines[shown].rest, "1: " + lineText(shown));
    EXPECT_EQ(lines.back().rest, "trace: left out " + std::to_string(kLines - shown) + " lines");
  }
}

// The ids of this process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

// The signals a thread of this process blocks, as a mask with bit n-1 for signal n.
uint64_t blockedSignals(const std::string& id) {
  std::ifstream in("/proc/self/task/" + id + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("SigBlk:")) return std::stoull(l.substr(7), nullptr, 16);
  return 0;
}

// The log's thread blocks every signal, so that a signal for the process goes to the server's own
// thread, which takes its stop signals as events, whether or not it blocked them before the log was made.
TEST(TraceLog, ItsThreadTakesNoSignal) {
  Pipe pipe;
  const std::set<std::string> before = threadIds();
  TraceLog log(pipe.write.get());
  std::vector<std::string> added;
  std::ranges::set_difference(threadIds(), before, std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u);
  const uint64_t blocked = blockedSignals(added[0]);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) EXPECT_NE(blocked & (uint64_t(1) << (sig - 1)), 0u) << sig;
}

// A regular file is written as each line comes, however small the buffer: none is left out.
TEST(TraceLog, AFileHasEveryLine) {
  char path[] = "/tmp/memfs-trace.XXXXXX";
  base::UniqueFd file(mkstemp(path));
  ASSERT_TRUE(file);
  unlink(path);
  constexpr std::size_t kLines = 200;
  {
    TraceLog log(file.get(), 16);
    for (std::size_t i = 0; i < kLines; i++) log.line(3, lineText(i));
  }
  struct stat st;
  ASSERT_EQ(fstat(file.get(), &st), 0);
  std::string text(std::size_t(st.st_size), '\0');
  ASSERT_EQ(pread(file.get(), text.data(), text.size(), 0), st.st_size);
  auto lines = tracedLines(text);
  ASSERT_EQ(lines.size(), kLines);
  for (std::size_t i = 0; i < kLines; i++) EXPECT_EQ(lines[i].rest, "3: " + lineText(i));
}

}  // namespace
