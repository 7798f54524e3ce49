#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tools/memfs/deadlines.hpp"
#include "tools/memfs/limits.hpp"

namespace memfs {

// The server's trace: lines written to a descriptor, each after the time since the log was made, in
// seconds and microseconds, and the number of the connection it is about, as in
// "   12.000345 3: Tclunk tag 1 fid 2". Writing it never holds up serving. A regular file is written
// at once, a line at a time. Anything else (a pipe, a terminal, a socket) may stop taking bytes, and
// its flags are shared with whoever else holds it, so they are left as they are: lines go into a
// buffer of bufferSize bytes, which a thread of the log's own writes out as the descriptor takes
// them. A line that finds the buffer full is left out and counted; the count goes into the trace as
// a line of its own ("   12.300001 trace: left out 120 lines"), where the lines are missing, once the
// lines before them have been written.
class TraceLog {
 public:
  // What the buffer holds unless told otherwise: a few thousand lines.
  static constexpr std::size_t kDefaultBufferSize = 1 << 20;

  // A log on fd, which stays the caller's and must stay open as long as the log.
  explicit TraceLog(int fd, std::size_t bufferSize = kDefaultBufferSize);
  // Writes out what waits and the count of lines left out, for as long as the descriptor keeps taking
  // them: once kEndWait passes without one piece of them (up to 64 KiB) going out, what is left stays
  // unwritten, and the writing thread is left to end with the process.
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // How long the end waits for a descriptor that takes nothing.
  static constexpr Milliseconds kEndWait{500};

  // Writes text as a line about connection number connection.
  void line(uint64_t connection, std::string_view text);

 private:
  struct Shared;
  // What the thread does: writes out what the buffer takes, until the end.
  static void writeOut(std::shared_ptr<Shared> shared, int fd, Clock::time_point start);

  Clock::time_point start_;
  int fd_;
  std::size_t bufferSize_;
  std::string scratch_;             // the line being made, when written at once
  std::shared_ptr<Shared> shared_;  // what the writing thread shares; none when written at once
  std::thread writer_;
};

}  // namespace memfs
