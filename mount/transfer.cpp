#include "mount/transfer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/write_fully.hpp"
#include "mount/handle_io.hpp"
#include "mount/mount.hpp"
#include "mount/output_pipe.hpp"
#include "mount/write_data.hpp"

namespace mount {

using base::Result;

namespace {

using Bytes = std::span<const uint8_t>;

// The size of the one buffer a copy moves its bytes through, and of each read of a file or of a
// descriptor.
constexpr std::size_t kCopyBufferSize = 32768;

// One read of the descriptor; 0 at its end. Fails with the system's description.
Result<std::size_t> readSome(int fd, std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return base::fail(base::systemErrorText(errno));
  }
}

// The failure of a read of the descriptor: "read NAME: DESCRIPTION".
base::Error readFailure(std::string_view name, const base::Error& e) {
  return base::Error{base::formatf("read %s: %v", {name, e})};
}

// The failure of a write to the descriptor: "write NAME: DESCRIPTION".
base::Error writeFailure(std::string_view name, const base::Error& e) {
  return base::Error{base::formatf("write %s: %v", {name, e})};
}

TransferError onFile(base::Error e) {
  return {TransferSide::file, std::move(e)};
}

TransferError onDescriptor(base::Error e) {
  return {TransferSide::descriptor, std::move(e)};
}

TransferError onMemory(base::Error e) {
  return {TransferSide::memory, std::move(e)};
}

}  // namespace

TransferResult copyOut(FidHandle& h, int out, std::string_view outName) {
  if (!h.live()) return onFile(retiredHandle());
  // Each reply's data go through the engine's pipe while there is one, until the system refuses to
  // move them so; then, as when out is no pipe, they come into memory. What is held is written.
  std::optional<OutputPipe> pipe = OutputPipe::open(out, h.mount()->msize);
  for (;;) {
    Bytes held;
    if (pipe) {
      auto chunk = readChunkToPipe(h, kCopyBufferSize, pipe->input());
      if (!chunk) return onFile(chunk.error());
      if (chunk->size() == 0) return {};
      if (auto drained = pipe->drain(chunk->piped); !drained)
        return onDescriptor(writeFailure(outName, drained.error()));
      held = chunk->held;
      if (chunk->refused) pipe.reset();
    } else {
      auto chunk = readChunk(h, kCopyBufferSize);
      if (!chunk) return onFile(chunk.error());
      if (chunk->empty()) return {};
      held = *chunk;
    }
    if (auto written = base::writeFully(out, held); !written)
      return onDescriptor(writeFailure(outName, written.error()));
  }
}

TransferResult copyIn(FidHandle& h, int in, std::string_view inName) {
  if (!h.live()) return onFile(retiredHandle());
  // The input is read into one block, from which each read's bytes are written where they lie
  // before the next read.
  WriteData block;
  if (auto made = block.reserve(kCopyBufferSize); !made) return onMemory(made.error());
  for (;;) {
    block.clear();
    auto n = readSome(in, block.room().first(kCopyBufferSize));
    if (!n) return onDescriptor(readFailure(inName, n.error()));
    if (*n == 0) return {};
    block.claim(*n);
    if (auto written = writeAll(h, block); !written) return onFile(written.error());
  }
}

TransferResult copyInWhole(FidHandle& h, int in, std::string_view inName) {
  if (!h.live()) return onFile(retiredHandle());
  // The buffer doubles, keeping one copy block free for each read, without filling or copying what
  // it holds.
  WriteData input;
  for (;;) {
    if (input.room().size() < kCopyBufferSize) {
      auto grown = input.reserve(std::max(2 * input.capacity(), input.size() + kCopyBufferSize));
      if (!grown) return onMemory(grown.error());
    }
    auto n = readSome(in, input.room());
    if (!n) return onDescriptor(readFailure(inName, n.error()));
    if (*n == 0) break;
    input.claim(*n);
  }
  if (auto written = writeAll(h, input); !written) return onFile(written.error());
  return {};
}

}  // namespace mount
