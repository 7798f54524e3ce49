#include "commands/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/stdio.hpp"
#include "mount/walk.hpp"

namespace commands {

using mount::FidHandle;
using base::Result;
using ninep::Fcall;

namespace {

// Moves bytes from a source to a sink through one buffer until the source reports end of data.
// read(span) returns the bytes placed, 0 at the end; write(span) returns the bytes accepted.
template <class Read, class Write>
Result<> copyStream(Read read, Write write) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
  for (;;) {
    Result<std::size_t> n = read(std::span<uint8_t>(buffer.get(), kCopyBufferSize));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    Result<std::size_t> accepted = write(std::span<const uint8_t>(buffer.get(), *n));
    if (!accepted) return std::unexpected(accepted.error());
    if (*accepted > *n) return base::fail("invalid write result");
  }
}

Result<std::size_t> toStdout(std::span<const uint8_t> bytes) {
  if (auto w = writeStdout(bytes); !w) return std::unexpected(w.error());
  return bytes.size();
}

// All of standard input, held in memory.
Result<std::vector<uint8_t>> readAllStdin() {
  std::vector<uint8_t> input;
  std::size_t used = 0;
  for (;;) {
    if (input.size() - used < kCopyBufferSize)
      input.resize(std::max(2 * input.size(), used + kCopyBufferSize));
    auto n = readStdin(std::span<uint8_t>(input.data() + used, input.size() - used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  input.resize(used);
  return input;
}

}  // namespace

Result<std::size_t> readChunk(FidHandle& h, std::span<uint8_t> buffer) {
  if (!h.live()) return mount::retiredHandle();
  uint32_t limit = h.mount()->dataRoom();
  if (limit == 0) return base::fail("msize too small");
  Fcall t;
  t.type = ninep::Tread;
  t.fid = h.fid();
  t.offset = uint64_t(h.offset);
  t.count = uint32_t(std::min<std::size_t>(buffer.size(), limit));
  auto r = h.mount()->transact(t);
  if (!r) return std::unexpected(r.error());
  if (r->data.size() > t.count) return base::fail("invalid read result");
  std::memcpy(buffer.data(), r->data.data(), r->data.size());
  h.offset += int64_t(r->data.size());
  return r->data.size();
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
  auto copied = copyStream([&](std::span<uint8_t> b) { return readChunk(*h, b); }, toStdout);
  if (!copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

Result<> cmdWrite(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto h = mount::openPath(**m, path, ninep::kOwrite);
  if (!h) return base::failf("open %s: %v", path, h.error());
  auto copied = copyStream(readStdin, [&](std::span<const uint8_t> b) { return writeAll(*h, b); });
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
  if (auto w = writeAll(*h, *input); !w) return base::failf("write %s: %v", path, w.error());
  setOffset(*h, 0);
  auto copied = copyStream([&](std::span<uint8_t> b) { return readChunk(*h, b); }, toStdout);
  if (!copied) return base::failf("read %s: %v", path, copied.error());
  (void)mount::clunkHandle(*h);
  return {};
}

}  // namespace commands
