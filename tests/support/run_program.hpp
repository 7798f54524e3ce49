#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

// What a child process did: its standard streams, and how it ended.
struct ProgramResult {
  std::string out;
  std::string err;
  int exitCode = -1;      // when it exited
  int signal = 0;         // when a signal ended it
  bool timedOut = false;  // killed because it ran past the time limit
};

// How the test reads the pipe that is a child's standard output (unless stdoutPath or closeStdout
// gives it another).
struct StdoutReader {
  std::optional<int> pipeSize;   // the pipe's capacity in bytes, when not the system's default
  bool nonBlocking = false;      // the child's end is opened with O_NONBLOCK
  bool afterExit = false;        // read nothing until the child has exited
  std::size_t readSize = 65536;  // the most one read takes
  int pauseMillis = 0;           // a pause before each read: a slow reader
  // A reader that goes away: the pipe is closed once this many bytes have been read, and then
  // gone is called.
  std::optional<std::size_t> goneAfter;
  std::function<void()> gone;
};

// How to start a child process.
struct ProgramRun {
  std::vector<std::string> args;          // after the program name
  std::vector<std::string> env;           // the whole environment, as NAME=value
  std::string input;                      // fed to standard input, which is then closed
  std::optional<std::string> stdinPath;   // open this file as standard input instead
  std::optional<std::string> stdoutPath;  // open this file (write-only) as standard output instead
  bool closeStdin = false;                // start with standard input closed
  bool closeStdout = false;               // start with standard output closed
  bool closeStdoutEarly = false;          // read nothing and close the pipe at once (a reader that has gone)
  StdoutReader stdoutReader;
  bool ignoreSigpipe = false;                  // start with SIGPIPE ignored, as a shell may leave it
  std::optional<std::size_t> addressSpaceKiB;  // the child's limit of address space, from its start
  int timeoutSeconds = 30;
};

// Runs a program to its end, or kills it after the time limit, and collects its output.
ProgramResult runProgram(const std::string& binary, const ProgramRun& run);

}  // namespace support
