/*
 * Moves file data through a FidHandle in pieces that fit one message: a read is one Tread, a write
 * repeats until its data is used up. Transfers start at the handle's offset and advance it by the
 * count the server reported, so successive calls continue in sequence. A failed exchange leaves
 * the offset unmoved.
 */
#include <algorithm>

#include "mount/files.hpp"

namespace mount {

using base::Result;
using ninep::Fcall;

namespace {

// Makes t the Tread of readChunk and readChunkToPipe, for at most count and msize - 24 bytes at the
// handle's offset.
Result<> makeTread(const FidHandle& h, std::size_t count, Fcall& t) {
  if (!h.live()) return retiredHandle();
  uint32_t limit = h.mount()->dataRoom();
  if (limit == 0) return base::fail("msize too small");
  t.type = ninep::Tread;
  t.fid = h.fid();
  t.offset = uint64_t(h.offset);
  // The minimum is taken before narrowing, so a count past 32 bits cannot wrap to a small one.
  t.count = uint32_t(std::min<std::size_t>(count, limit));
  return {};
}

}  // namespace

Result<std::span<const uint8_t>> readChunk(FidHandle& h, std::size_t count) {
  Fcall t;
  if (auto made = makeTread(h, count, t); !made) return made.error();
  auto r = h.mount()->transact(t);
  if (!r) return r.error();
  if (r->data.size() > t.count) return base::fail("invalid read result");
  h.offset += int64_t(r->data.size());
  return r->data;
}

Result<PipedRead> readChunkToPipe(FidHandle& h, std::size_t count, int pipeIn) {
  Fcall t;
  if (auto made = makeTread(h, count, t); !made) return made.error();
  auto r = h.mount()->transactRead(t, pipeIn);
  if (!r) return r.error();
  if (r->size() > t.count) return base::fail("invalid read result");
  h.offset += int64_t(r->size());
  return r;
}

Result<std::size_t> writeAll(FidHandle& h, std::span<const uint8_t> data) {
  std::size_t total = 0;
  // The body runs at least once, so empty data still sends one write of zero bytes.
  do {
    if (!h.live()) return retiredHandle();
    std::size_t limit = h.mount()->dataRoom();
    if (limit == 0 && !data.empty()) return base::fail("msize too small");
    // With a limit of 100, 250 bytes go as 100, 100 and 50 when each is taken whole; after a short
    // count the next block starts at the first byte not taken.
    const std::span<const uint8_t> block = data.subspan(total, std::min(data.size() - total, limit));
    auto taken = h.mount()->transactWrite(h.fid(), uint64_t(h.offset), block);
    if (!taken) return taken.error();
    if (*taken > block.size()) return base::fail("invalid write result");
    // A server that kept answering 0 would otherwise hold this loop forever.
    if (*taken == 0 && !block.empty()) return base::fail("write made no progress");
    h.offset += *taken;
    total += *taken;
  } while (total < data.size());
  return total;
}

void setOffset(FidHandle& h, int64_t offset) {
  h.offset = offset;
}

}  // namespace mount
