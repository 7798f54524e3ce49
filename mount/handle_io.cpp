#include "mount/handle_io.hpp"

#include <algorithm>
#include <cstring>

#include "mount/files.hpp"

// The reads and writes on an open handle: a chunk of a file into memory or into a pipe, a whole
// directory, all of a block of data. Each moves the handle's offset by what the server reports.
namespace mount {

using base::Result;

namespace {

// The count of the Tread of readChunk and readChunkToPipe: at most count and msize - 24 bytes.
Result<uint32_t> treadCount(const FidHandle& h, std::size_t count) {
  if (!h.live()) return retiredHandle();
  uint32_t limit = h.mount()->dataRoom();
  if (limit == 0) return base::fail("msize too small");
  return uint32_t(std::min<std::size_t>(count, limit));
}

// The most one directory Tread asks for.
constexpr uint32_t kDirReadSize = 65535;

}  // namespace

Result<std::span<const uint8_t>> readChunk(FidHandle& h, std::size_t count) {
  auto n = treadCount(h, count);
  if (!n) return n.error();
  auto data = h.mount()->transactRead(h.fid(), uint64_t(h.offset), *n);
  if (!data) return data.error();
  if (data->size() > *n) return base::fail("invalid read result");
  h.offset += int64_t(data->size());
  return data;
}

Result<PipedRead> readChunkToPipe(FidHandle& h, std::size_t count, int pipeIn) {
  auto n = treadCount(h, count);
  if (!n) return n.error();
  auto r = h.mount()->transactRead(h.fid(), uint64_t(h.offset), *n, pipeIn);
  if (!r) return r.error();
  if (r->size() > *n) return base::fail("invalid read result");
  h.offset += int64_t(r->size());
  return r;
}

Result<Directory> readDirectory(FidHandle& h, uint64_t limit) {
  if (!h.live()) return retiredHandle();
  const uint32_t room = h.mount()->dataRoom();
  if (room == 0) return base::fail("msize too small");
  const uint32_t count = std::min(kDirReadSize, room);
  // Each reply is read straight into the directory's store, behind the ones before it: room for its
  // header and the most data it may carry. A reply that does not fit there carries more than was
  // asked for, and fails below; every other one lies in the store.
  const std::size_t replyRoom = std::size_t(count) + ninep::kIoHeaderSize;
  Directory dir;
  uint64_t received = 0;
  for (;;) {
    auto place = dir.roomFor(replyRoom);
    if (!place) return place.error();
    auto data = h.mount()->transactRead(h.fid(), uint64_t(h.offset), count, *place);
    if (!data) return data.error();
    if (data->size() > count) return base::fail("invalid read result");
    if (data->empty()) return dir;
    if (data->size() > limit - received) return base::fail("directory too large");
    received += data->size();
    h.offset += int64_t(data->size());
    if (auto kept = dir.take(*data); !kept) return kept.error();
  }
}

Result<std::size_t> writeAll(FidHandle& h, WriteData& data) {
  // Data never reserved have no room in front yet.
  if (auto made = data.reserve(data.size()); !made) return made.error();
  const std::span<uint8_t> bytes = data.bytesWithRoomInFront();
  std::size_t total = 0;
  do {
    if (!h.live()) return retiredHandle();
    std::size_t limit = h.mount()->dataRoom();
    if (limit == 0 && !bytes.empty()) return base::fail("msize too small");
    const std::span<uint8_t> block = bytes.subspan(total, std::min(bytes.size() - total, limit));
    // The front goes into the room before the data, or, for a Twrite after the first, over bytes
    // the server has already taken; they are put back once the Twrite has gone.
    uint8_t* front = block.data() - WriteData::kFront;
    uint8_t kept[WriteData::kFront];
    std::memcpy(kept, front, sizeof kept);
    auto taken = h.mount()->transactWrite(h.fid(), uint64_t(h.offset), {front, sizeof kept + block.size()});
    std::memcpy(front, kept, sizeof kept);
    if (!taken) return taken.error();
    if (*taken > block.size()) return base::fail("invalid write result");
    if (*taken == 0 && !block.empty()) return base::fail("write made no progress");
    h.offset += *taken;
    total += *taken;
  } while (total < bytes.size());
  return total;
}

void setOffset(FidHandle& h, int64_t offset) {
  h.offset = offset;
}

}  // namespace mount
