#include "mount/directory.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "mount/files.hpp"
#include "mount/mount.hpp"

namespace mount {

using base::Result;

namespace {

// The most one directory Tread asks for. A record lies within one reply's data, so its length
// fits the 16 bits a kept entry has for it.
constexpr uint32_t kDirReadSize = 65535;
static_assert(kDirReadSize <= UINT16_MAX);

// The store starts with room for this many replies and then doubles.
constexpr std::size_t kFirstStoreReplies = 4;

}  // namespace

Result<> Directory::keep(std::size_t offset, std::size_t size) {
  std::span<uint8_t> data = store_.bytes().subspan(offset, size);
  std::span<const uint8_t> rest = data;
  ninep::DirView d;
  while (!rest.empty()) {
    uint8_t* record = data.data() + (data.size() - rest.size());
    if (auto taken = ninep::takeDirView(rest, d); !taken) return taken;
    // The record's fixed fields are decoded; the entry, which holds them in the host's byte order,
    // takes their place, and its strings, which come after them, stay. On a little-endian host the
    // entry is the bytes already there.
    if constexpr (std::endian::native != std::endian::little) {
      const auto recordSize = data.size() - rest.size() - std::size_t(record - data.data());
      const KeptEntry e = {uint16_t(recordSize - sizeof(uint16_t)),
                           d.type,
                           d.dev,
                           d.qid.type,
                           d.qid.vers,
                           d.qid.path,
                           d.mode,
                           d.atime,
                           d.mtime,
                           d.length};
      std::memcpy(record, &e, sizeof e);
    }
    count_++;
  }
  return {};
}

Result<Directory> readDirectory(FidHandle& h, uint64_t limit) {
  if (!h.live()) return retiredHandle();
  const uint32_t room = h.mount()->dataRoom();
  if (room == 0) return base::fail("msize too small");
  const uint32_t count = std::min(kDirReadSize, room);
  // Each reply is read straight into the store, behind the ones before it: room for its header and
  // the most data it may carry. A reply that does not fit there carries more than was asked for,
  // and fails below; every other one lies in the store.
  const std::size_t replyRoom = std::size_t(count) + ninep::kIoHeaderSize;
  Directory dir;
  std::vector<std::pair<std::size_t, std::size_t>> payloads;  // offset and size of each in the store
  uint64_t received = 0;
  for (;;) {
    base::ByteBuffer& store = dir.store_;
    if (store.room().size() < replyRoom) {
      auto grown =
          store.reserve(std::max(2 * store.capacity(), store.size() + kFirstStoreReplies * replyRoom));
      if (!grown) return grown.error();
    }
    ninep::Fcall t;
    t.type = ninep::Tread;
    t.fid = h.fid();
    t.offset = uint64_t(h.offset);
    t.count = count;
    const std::span<uint8_t> place = store.room().first(replyRoom);
    auto r = h.mount()->transact(t, nullptr, place);
    if (!r) return r.error();
    if (r->data.size() > count) return base::fail("invalid read result");
    if (r->data.empty()) break;
    if (r->data.size() > limit - received) return base::fail("directory too large");
    received += r->data.size();
    h.offset += int64_t(r->data.size());
    const std::size_t offset = store.size() + std::size_t(r->data.data() - place.data());
    store.claim(offset + r->data.size() - store.size());
    if (auto kept = dir.keep(offset, r->data.size()); !kept) return kept.error();
    payloads.emplace_back(offset, r->data.size());
  }
  // The store no longer moves.
  dir.payloads_.reserve(payloads.size());
  for (const auto& [offset, size] : payloads)
    dir.payloads_.push_back(dir.store_.bytes().subspan(offset, size));
  return dir;
}

}  // namespace mount
