#include "mount/directory.hpp"

#include <algorithm>
#include <utility>

#include "mount/files.hpp"
#include "mount/mount.hpp"

namespace mount {

using base::Result;

namespace {

// The most one directory Tread asks for.
constexpr uint32_t kDirReadSize = 65535;

// The store starts with room for this many replies and then doubles.
constexpr std::size_t kFirstStoreReplies = 4;

}  // namespace

Result<> Directory::keep(std::size_t offset, std::size_t size) {
  std::span<const uint8_t> rest = store_.bytes().subspan(offset, size);
  while (!rest.empty()) {
    if (auto taken = ninep::DirRecord::take(rest); !taken) return taken.error();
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
