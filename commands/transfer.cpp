#include "commands/transfer.hpp"

#include <algorithm>
#include <memory>

#include "base/byte_buffer.hpp"
#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/stdio.hpp"
#include "mount/walk.hpp"

namespace commands {

using base::Result;
using mount::FidHandle;
using ninep::Fcall;

namespace {

// Moves bytes from a source to a sink until the source reports end of data. read() returns the
// bytes it got, empty at the end, valid until the next read; write(span) returns the bytes accepted.
template <class Read, class Write>
Result<> copyStream(Read read, Write write) {
  for (;;) {
    Result<std::span<const uint8_t>> got = read();
    if (!got) return std::unexpected(got.error());
    if (got->empty()) return {};
    Result<std::size_t> accepted = write(*got);
    if (!accepted) return std::unexpected(accepted.error());
    if (*accepted > got->size()) return base::fail("invalid write result");
  }
}

// One read of standard input into the buffer.
Result<std::span<const uint8_t>> fromStdin(std::span<uint8_t> buffer) {
  auto n = readStdin(buffer);
  if (!n) return std::unexpected(n.error());
  return buffer.first(*n);
}

Result<std::size_t> toStdout(std::span<const uint8_t> bytes) {
  if (auto w = writeStdout(bytes); !w) return std::unexpected(w.error());
  return bytes.size();
}

// All of standard input, held in memory. The buffer doubles, keeping one copy block free for each
// read, without filling or copying what it holds.
Result<base::ByteBuffer> readAllStdin() {
  base::ByteBuffer input;
  for (;;) {
    if (input.room().size() < kCopyBufferSize) {
      auto grown = input.reserve(std::max(2 * input.capacity(), input.size() + kCopyBufferSize));
      if (!grown) return std::unexpected(grown.error());
    }
    auto n = readStdin(input.room());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return input;
    input.claim(*n);
  }
}

}  // namespace

Result<std::span<const uint8_t>> readChunk(FidHandle& h, std::size_t count) {
  if (!h.live()) return mount::retiredHandle();
  uint32_t limit = h.mount()->dataRoom();
  if (limit == 0) return base::fail("msize too small");
  Fcall t;
  t.type = ninep::Tread;
  t.fid = h.fid();
  t.offset = uint64_t(h.offset);
  t.count = uint32_t(std::min<std::size_t>(count, limit));
  auto r = h.mount()->transact(t);
  if (!r) return std::unexpected(r.error());
  if (r->data.size() > t.count) return base::fail("invalid read result");
  h.offset += int64_t(r->data.size());
  return r->data;
}

Result<std::size_t> writeAll(FidHandle& h, std::span<const uint8_t> data) {
  std::size_t total = 0;
  do {
    if (!h.live()) return mount::retiredHandle();
    std::size_t limit = h.mount()->dataRoom();
    if (limit == 0 && !data.empty()) return base::fail("msize too small");
    Fcall t;
    t.type = ninep::Twrite;
    t.fid = h.fid();
    t.offset = uint64_t(h.offset);
    t.data = data.subspan(total, std::min(data.size() - total, limit));
    auto r = h.mount()->transact(t);
    if (!r) return std::unexpected(r.error());
    if (r->count > t.data.size()) return base::fail("invalid write result");
    if (r->count == 0 && !t.data.empty()) return base::fail("write made no progress");
    h.offset += r->count;
    total += r->count;
  } while (total < data.size());
  return total;
}

void setOffset(FidHandle& h, int64_t offset) {
  h.offset = offset;
}

Result<> cmdRead(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto h = mount::openPath(**m, path, ninep::kOread);
  if (!h) return base::failf("open %s: %v", path, h.error());
  auto copied = copyStream([&] { return readChunk(*h, kCopyBufferSize); }, toStdout);
  if (!copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdWrite(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto h = mount::openPath(**m, path, ninep::kOwrite);
  if (!h) return base::failf("open %s: %v", path, h.error());
  // Standard input is read into one block buffer; a handle's data stay where they arrived.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
  auto readBlock = [&] { return fromStdin({buffer.get(), kCopyBufferSize}); };
  auto copied = copyStream(readBlock, [&](std::span<const uint8_t> b) { return writeAll(*h, b); });
  if (!copied) return base::failf("write %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdRdwr(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto h = mount::openPath(**m, path, ninep::kOrdwr);
  if (!h) return base::failf("open %s: %v", path, h.error());
  auto input = readAllStdin();
  if (!input) return base::failf("read stdin: %v", input.error());
  if (auto w = writeAll(*h, input->bytes()); !w) return base::failf("write %s: %v", path, w.error());
  setOffset(*h, 0);
  auto copied = copyStream([&] { return readChunk(*h, kCopyBufferSize); }, toStdout);
  if (!copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

}  // namespace commands
