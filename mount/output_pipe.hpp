#pragma once

#include <cstddef>
#include <optional>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace mount {

// Inside the transfers: a pipe of the engine's own in front of an output descriptor, for data that
// are moved from the socket without passing them through memory. They wait in it until their whole
// reply has arrived, and only then go on to the output, so that a reply cut short shows none of its
// bytes.
class OutputPipe {
 public:
  // The pipe, when out is a pipe opened blocking and a pipe of at least capacity bytes can be made;
  // nothing otherwise (a file, a terminal, a non-blocking descriptor, a system that will not make
  // the pipe that large), and output is then copied.
  static std::optional<OutputPipe> open(int out, std::size_t capacity);

  // The write end, where the data go in.
  int input() const { return in_.get(); }

  // Moves the first n bytes that wait in the pipe on to the output, whole, as a write would: a
  // reader that has gone ends the process by SIGPIPE. Fails with the system's description.
  base::Result<> drain(std::size_t n);

 private:
  OutputPipe(int to, base::UniqueFd out, base::UniqueFd in)
      : to_(to), out_(std::move(out)), in_(std::move(in)) {}
  int to_;              // the output descriptor, which the pipe is in front of
  base::UniqueFd out_;  // the read end
  base::UniqueFd in_;   // the write end
};

}  // namespace mount
