#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {
namespace {

int64_t nowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ProgramResult runProgram(const std::string& binary, const ProgramRun& run) {
  // A child that exits before taking all its input must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argvStore{binary};
  argvStore.insert(argvStore.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = run.env;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (run.stdinPath) {
      int fd = open(run.stdinPath->c_str(), O_RDONLY);
      dup2(fd, 0);
    } else {
      dup2(in[0], 0);
    }
    if (run.stdoutPath) {
      int fd = open(run.stdoutPath->c_str(), O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    if (run.closeStdin) close(0);
    if (run.closeStdout) close(1);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (run.closeStdoutEarly) {
    close(out[0]);
    out[0] = -1;
  }

  ProgramResult result;
  std::size_t written = 0;
  int inFd = in[1];
  if (run.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    setNonBlocking(inFd);
  }
  int64_t deadline = nowMillis() + int64_t(run.timeoutSeconds) * 1000;
  char buf[65536];
  while (out[0] >= 0 || err[0] >= 0 || inFd >= 0) {
    std::vector<pollfd> fds;
    if (out[0] >= 0) fds.push_back({out[0], POLLIN, 0});
    if (err[0] >= 0) fds.push_back({err[0], POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (fds.empty()) break;
    int64_t left = deadline - nowMillis();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), int(left)) < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, run.input.data() + written, run.input.size() - written);
        if (n > 0) written += std::size_t(n);
        if (n < 0 && errno != EAGAIN) written = run.input.size();
        if (written == run.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out[0] ? result.out : result.err).append(buf, std::size_t(n));
      } else if (n == 0 || errno != EAGAIN) {
        close(p.fd);
        if (p.fd == out[0]) out[0] = -1;
        if (p.fd == err[0]) err[0] = -1;
      }
    }
  }
  for (int fd : {out[0], err[0], inFd})
    if (fd >= 0) close(fd);
  int status = 0;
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
