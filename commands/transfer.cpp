#include <algorithm>
#include <new>

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/stdio.hpp"
#include "commands/stdout_pipe.hpp"

// Moving file contents between the standard streams and an open handle.
namespace commands {

using base::Result;
using mount::FidHandle;

namespace {

// The size of the one buffer a copy moves its bytes through, and of each read of a file.
constexpr std::size_t kCopyBufferSize = 32768;

// Moves bytes from a source to a sink until the source reports end of data. read() returns the
// bytes it got, empty at the end, valid until the next read; write(span) returns the bytes accepted.
template <class Read, class Write>
Result<> copyStream(Read read, Write write) {
  for (;;) {
    Result<std::span<const uint8_t>> got = read();
    if (!got) return got.error();
    if (got->empty()) return {};
    Result<std::size_t> accepted = write(*got);
    if (!accepted) return accepted.error();
    if (*accepted > got->size()) return base::fail("invalid write result");
  }
}

Result<std::size_t> toStdout(std::span<const uint8_t> bytes) {
  if (auto w = writeStdout(bytes); !w) return w.error();
  return bytes.size();
}

// The file from the handle's offset to its end, onto standard output. When standard output is a
// blocking pipe, each reply's data go from the socket into a pipe of the program's own and from there
// on, never through memory, once the whole reply is in. Otherwise, and for the rest of the run once
// the system refuses to move them so, each read's bytes are written out from where they arrived.
Result<> copyToStdout(FidHandle& h) {
  if (auto pipe = StdoutPipe::open(h.mount()->msize)) {
    for (;;) {
      auto chunk = mount::readChunkToPipe(h, kCopyBufferSize, pipe->input());
      if (!chunk) return chunk.error();
      if (chunk->size() == 0) return {};
      if (auto drained = pipe->drain(chunk->piped); !drained) return drained.error();
      if (auto written = writeStdout(chunk->held); !written) return written.error();
      if (chunk->refused) break;
    }
  }
  return copyStream([&] { return mount::readChunk(h, kCopyBufferSize); }, toStdout);
}

// All of standard input, held in memory. The buffer doubles, keeping one copy block free for each
// read, without filling or copying what it holds.
Result<mount::WriteData> readAllStdin() {
  mount::WriteData input;
  for (;;) {
    if (input.room().size() < kCopyBufferSize) {
      auto grown = input.reserve(std::max(2 * input.capacity(), input.size() + kCopyBufferSize));
      if (!grown) return grown.error();
    }
    auto n = readStdin(input.room());
    if (!n) return n.error();
    if (*n == 0) return input;
    input.claim(*n);
  }
}

}  // namespace

Result<> cmdRead(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOread);
  if (!h) return base::failf("open %s: %v", path, h.error());
  if (auto copied = copyToStdout(*h); !copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdWrite(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOwrite);
  if (!h) return base::failf("open %s: %v", path, h.error());
  // Standard input is read into one block buffer, from which each block is written where it lies.
  mount::WriteData block;
  if (!block.reserve(kCopyBufferSize)) throw std::bad_alloc();  // as any allocation the run cannot make
  auto readBlock = [&]() -> Result<std::span<const uint8_t>> {
    block.clear();
    auto n = readStdin(block.room().first(kCopyBufferSize));
    if (!n) return n.error();
    block.claim(*n);
    return block.bytes();
  };
  auto copied = copyStream(readBlock, [&](std::span<const uint8_t>) { return mount::writeAll(*h, block); });
  if (!copied) return base::failf("write %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdRdwr(mount::Mount& m, std::string_view path) {
  auto h = mount::openPath(m, path, mount::kOrdwr);
  if (!h) return base::failf("open %s: %v", path, h.error());
  auto input = readAllStdin();
  if (!input) return base::failf("read stdin: %v", input.error());
  if (auto w = mount::writeAll(*h, *input); !w) return base::failf("write %s: %v", path, w.error());
  mount::setOffset(*h, 0);
  if (auto copied = copyToStdout(*h); !copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

}  // namespace commands
