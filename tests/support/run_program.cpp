/*
 * Runs a child process on three pipes and collects what it writes and how it ends. A single poll
 * loop feeds the input and drains both outputs, so neither side can block the other on a full
 * pipe. The child is then reaped, and one deadline covers both stages.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

namespace support {
namespace {

// The monotonic clock keeps a change of the system time from moving the deadline.
int64_t nowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Both ends of a pipe, closed on exec so that a child keeps only the ends it is given as its streams.
struct Pipe {
  base::UniqueFd read, write;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + base::systemErrorText(errno));
  return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

}  // namespace

ProgramResult runProgram(const std::string& binary, const ProgramRun& run) {
  // A child that exits before taking all its input must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // dup2 clears close-on-exec on the copy it makes, so the child keeps descriptors 0 to 2 while
  // these originals close at exec.
  Pipe in = makePipe(), out = makePipe(), err = makePipe();
  // A reader that has gone before the child starts: no write of the child can reach the pipe.
  if (run.closeStdoutEarly) out.read.reset();
  const StdoutReader& reader = run.stdoutReader;
  if (reader.pipeSize && fcntl(out.write.get(), F_SETPIPE_SZ, *reader.pipeSize) < 0)
    throw std::runtime_error("F_SETPIPE_SZ: " + base::systemErrorText(errno));
  if (reader.nonBlocking) setNonBlocking(out.write.get());

  // The two stores own the strings. Pointers are taken only once a store has its final size, since
  // growing it would move them.
  std::vector<std::string> argvStore{binary};
  argvStore.insert(argvStore.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = run.env;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork: " + base::systemErrorText(errno));
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the SIG_IGN set above has to be undone here.
    signal(SIGPIPE, run.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    dup2(run.stdinPath ? open(run.stdinPath->c_str(), O_RDONLY | O_CLOEXEC) : in.read.get(), 0);
    dup2(run.stdoutPath ? open(run.stdoutPath->c_str(), O_WRONLY | O_CLOEXEC) : out.write.get(), 1);
    dup2(err.write.get(), 2);
    if (run.closeStdin) close(0);
    if (run.closeStdout) close(1);
    if (run.addressSpaceKiB) {
      const rlimit limit = {rlim_t(*run.addressSpaceKiB) * 1024, rlim_t(*run.addressSpaceKiB) * 1024};
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the test process. A failed
    // exec shows up as exit code 127.
    _exit(127);
  }
  // The parent lets go of the child's ends: with its own write ends open it would never see end of
  // file on the outputs.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  ProgramResult result;
  std::size_t written = 0;
  base::UniqueFd input = std::move(in.write);
  // With no input the child sees end of file at once. Otherwise the pipe must not block, or a
  // large input would stop the draining of the output.
  if (run.input.empty())
    input.reset();
  else
    setNonBlocking(input.get());
  int64_t deadline = nowMillis() + int64_t(run.timeoutSeconds) * 1000;
  char buf[65536];
  const std::size_t readSize = std::min(sizeof buf, reader.readSize);
  while (out.read || err.read || input) {
    std::vector<pollfd> fds;
    // The child's standard error ends only when it exits.
    if (out.read && !(reader.afterExit && err.read)) fds.push_back({out.read.get(), POLLIN, 0});
    if (err.read) fds.push_back({err.read.get(), POLLIN, 0});
    if (input) fds.push_back({input.get(), POLLOUT, 0});
    int64_t left = deadline - nowMillis();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), int(left)) < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == input.get()) {
        ssize_t n = write(input.get(), run.input.data() + written, run.input.size() - written);
        if (n > 0) written += std::size_t(n);
        // The child has stopped reading. The rest of the input counts as written, and the run goes
        // on collecting output.
        if (n < 0 && errno != EAGAIN) written = run.input.size();
        if (written == run.input.size()) input.reset();
        continue;
      }
      const bool isOut = p.fd == out.read.get();
      base::UniqueFd& from = isOut ? out.read : err.read;
      if (isOut && reader.pauseMillis > 0) usleep(useconds_t(reader.pauseMillis) * 1000);
      ssize_t n = read(p.fd, buf, isOut ? readSize : sizeof buf);
      if (n > 0)
        (isOut ? result.out : result.err).append(buf, std::size_t(n));
      else if (n == 0 || errno != EAGAIN)
        from.reset();
      // The size is checked after a whole read, so out can hold more than goneAfter: with
      // goneAfter 10 and full reads of 4 bytes, the pipe closes at 12.
      if (isOut && from && reader.goneAfter && result.out.size() >= *reader.goneAfter) {
        from.reset();
        if (reader.gone) reader.gone();
      }
    }
  }
  out.read.reset();
  err.read.reset();
  input.reset();
  int status = 0;
  // A child can close its streams and keep running, so the deadline is checked here as well.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (nowMillis() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace support
