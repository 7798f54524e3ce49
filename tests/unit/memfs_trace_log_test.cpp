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
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
  // Fills the pipe to its last byte, through a description of its own, so that the write end stays
  // blocking for the log; returns the bytes written. A write of a few KiB that finds less room takes
  // none of it, so the last bytes go one at a time.
  std::size_t fill() {
    base::UniqueFd own(
        open(("/proc/self/fd/" + std::to_string(write.get())).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(own) << "no description of the pipe's own";
    std::size_t filled = 0;
    for (std::size_t size : {4096, 1}) {
      const std::string chunk(size, '-');
      for (ssize_t n; (n = ::write(own.get(), chunk.data(), chunk.size())) > 0;) filled += std::size_t(n);
    }
    return filled;
  }
  // Reads until done says that what has been read is enough, or nothing comes for some seconds.
  std::string readUntil(const std::function<bool(const std::string&)>& done) {
    std::string got;
    char buf[65536];
    pollfd p{read.get(), POLLIN, 0};
    while (!done(got) && poll(&p, 1, kWaitMilliseconds) == 1) {
      ssize_t n = ::read(read.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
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

// What a trace of the tests' lines, numbered from 0 in the order they were written, shows of them.
struct Accounted {
  std::size_t through = 0;         // the lines shown or counted, which come first
  std::size_t counts = 0;          // the lines that count lines left out
  std::vector<std::size_t> shown;  // the numbers of the lines shown, in the order they came
  std::string fault;               // the first line out of its place, or no test line at all
};

// Reads the lines of a trace after the bytes that filled the pipe: every line written is either
// shown, in order, or counted by a count that stands where it is missing.
Accounted account(const std::string& text) {
  static const std::regex kLine(R"(^[0-9]+: Tstat tag 1 fid ([0-9]+) x+$)");
  static const std::regex kCount(R"(^trace: left out ([0-9]+) lines?$)");
  Accounted a;
  // Whole lines only: what is read while the trace comes may end inside one.
  const std::size_t begin = text.find_first_not_of('-'), end = text.rfind('\n');
  if (begin == text.npos || end == text.npos || end < begin) return a;
  for (const Traced& l : tracedLines(text.substr(begin, end + 1 - begin))) {
    std::smatch m;
    if (!l.micros && a.fault.empty()) a.fault = "no time: " + l.rest;
    if (std::regex_match(l.rest, m, kCount)) {
      a.through += std::stoul(m[1]);
      a.counts++;
    } else if (std::regex_match(l.rest, m, kLine)) {
      if (std::stoul(m[1]) != a.through && a.fault.empty())
        a.fault = "line " + std::string(m[1]) + " where " + std::to_string(a.through) + " belongs";
      a.through = std::stoul(m[1]) + 1;
      a.shown.push_back(a.through - 1);
    } else if (a.fault.empty()) {
      a.fault = "not a line of the test's: " + l.rest;
    }
  }
  return a;
}

// While the pipe takes nothing, writing lines costs no wait: those that fit the buffer wait there,
// the rest are counted. Once the pipe is read, the lines that waited come out, with the counts where
// the others are missing, and then the lines written after.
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
    // Every line written so far comes out or is counted as soon as the pipe is read.
    text = pipe.readUntil(
        [&](const std::string& got) { return got.size() > filled && account(got).through >= kWhileFull; });
    for (std::size_t i = kWhileFull; i < kWhileFull + kAfter; i++) log.line(2, lineText(i));
  }
  pipe.write.reset();
  text += pipe.readAll();
  ASSERT_GE(text.size(), filled);
  EXPECT_EQ(text.substr(0, filled), std::string(filled, '-'));
  const Accounted a = account(text);
  EXPECT_EQ(a.fault, "");
  EXPECT_EQ(a.through, kWhileFull + kAfter);
  EXPECT_GT(a.counts, 0u) << "no line was left out";
  // What waited while the pipe took nothing: the batch the writer took, and a full buffer.
  const std::size_t waited =
      std::size_t(std::ranges::count_if(a.shown, [&](std::size_t i) { return i < kWhileFull; }));
  EXPECT_LE(waited * lineText(0).size(), 2 * kBuffer);
  ASSERT_GE(a.shown.size(), kAfter);
  EXPECT_EQ(std::vector<std::size_t>(a.shown.end() - kAfter, a.shown.end()),
            (std::vector<std::size_t>{kWhileFull, kWhileFull + 1, kWhileFull + 2}));
}

// At the end the log writes out what waits and the counts of what was left out, for as long as the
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
    const Accounted a = account(text);
    EXPECT_EQ(a.fault, "");
    EXPECT_EQ(a.through, kLines);
    EXPECT_GT(a.counts, 0u) << "no line was left out";
  }
}

// The ids of this process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename());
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
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
    EXPECT_NE(blocked & (uint64_t(1) << (sig - 1)), 0u) << sig;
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
