#pragma once

#include <cstddef>
#include <optional>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace commands {

// A pipe of the program's own in front of standard output, for data that the engine moves from the
// socket without passing them through memory: they wait in it until their whole reply has arrived,
// and only then go on to standard output, so that a reply cut short shows none of its bytes.
class StdoutPipe {
 public:
  // The pipe, when standard output is a pipe opened blocking and a pipe of at least capacity bytes
  // can be made; nothing otherwise (a file, a terminal, a non-blocking descriptor, a system that
  // will not make the pipe that large), and output is then copied.
  static std::optional<StdoutPipe> open(std::size_t capacity);

  // The write end, where the data go in.
  int input() const { return in_.get(); }

  // Moves the first n bytes that wait in the pipe on to standard output, whole, as writeStdout
  // writes: it fails as "write /dev/stdout: DESCRIPTION", and a reader that has gone ends the
  // process by SIGPIPE.
  base::Result<> drain(std::size_t n);

 private:
  StdoutPipe(base::UniqueFd out, base::UniqueFd in) : out_(std::move(out)), in_(std::move(in)) {}
  base::UniqueFd out_;  // the read end
  base::UniqueFd in_;   // the write end
};

}  // namespace commands
