#include "tools/memfs/trace_log.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/write_fully.hpp"

namespace memfs {

namespace {

// The most one write takes from the buffer, so that the end can tell a descriptor that takes bytes
// slowly from one that takes none.
constexpr std::size_t kWriteChunk = 64 * 1024;

// Appends the time from start to now and a blank: seconds, right-aligned in five places, and six
// digits of microseconds.
void appendTime(std::string& out, Clock::time_point start) {
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%5lld.%06lld ", us / 1'000'000, us % 1'000'000);
  out.append(text, std::size_t(n));
}

}  // namespace

// What the server's thread and the writing thread share, under the mutex but for written.
struct TraceLog::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // for the writer: lines wait, or the end has come
  std::condition_variable progress;  // for the end: the writer wrote some, or has finished
  std::string pending;               // whole lines, at most the buffer's size
  uint64_t leftOut = 0;              // lines left out since the writer last took pending
  bool ending = false;
  bool finished = false;             // the writer has written everything and returns
  std::atomic<uint64_t> written{0};  // chunks written so far
};

TraceLog::TraceLog(int fd, std::size_t bufferSize) : start_(Clock::now()), fd_(fd), bufferSize_(bufferSize) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;
  shared_ = std::make_shared<Shared>();
  // The thread takes no signal: the server takes its stop signals as events, on its own thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    writer_ = std::thread(writeOut, shared_, fd, start_);
  } catch (const std::system_error&) {
    // Without a thread of its own the log writes each line at once, as to a file.
    shared_.reset();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TraceLog::~TraceLog() {
  if (!shared_) return;
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.ending = true;
  s.wake.notify_one();
  uint64_t seen = s.written;
  while (!s.finished) {
    if (!s.progress.wait_for(lock, kEndWait, [&] { return s.finished || s.written != seen; })) break;
    seen = s.written;
  }
  const bool finished = s.finished;
  lock.unlock();
  // A writer still waiting for its descriptor keeps what it shares until the process ends.
  if (finished)
    writer_.join();
  else
    writer_.detach();
}

void TraceLog::line(uint64_t connection, std::string_view text) {
  scratch_.clear();
  appendTime(scratch_, start_);
  scratch_.append(std::to_string(connection)).append(": ").append(text).push_back('\n');
  if (!shared_) {
    (void)base::writeFully(fd_, scratch_);
    return;
  }
  Shared& s = *shared_;
  bool wasEmpty;
  {
    std::lock_guard lock(s.mutex);
    wasEmpty = s.pending.empty();
    if (s.pending.size() + scratch_.size() <= bufferSize_)
      s.pending += scratch_;
    else
      s.leftOut++;
  }
  // The writer waits only while nothing does.
  if (wasEmpty) s.wake.notify_one();
}

void TraceLog::writeOut(std::shared_ptr<Shared> shared, int fd, Clock::time_point start) {
  Shared& s = *shared;
  std::string batch;
  bool failed = false;  // once a write fails, the rest is dropped as it comes
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.pending.empty() || s.leftOut > 0 || s.ending; });
    if (s.pending.empty() && s.leftOut == 0) break;
    batch.swap(s.pending);
    if (const uint64_t leftOut = std::exchange(s.leftOut, 0); leftOut > 0) {
      appendTime(batch, start);
      batch.append("trace: left out ")
          .append(std::to_string(leftOut))
          .append(leftOut == 1 ? " line\n" : " lines\n");
    }
    lock.unlock();
    for (std::size_t at = 0; at < batch.size() && !failed; at += kWriteChunk) {
      failed = !base::writeFully(fd, std::string_view(batch).substr(at, kWriteChunk)).has_value();
      s.written++;
      s.progress.notify_all();
    }
    batch.clear();
    lock.lock();
  }
  s.finished = true;
  s.progress.notify_all();
}

}  // namespace memfs
