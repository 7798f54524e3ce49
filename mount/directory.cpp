#include "mount/directory.hpp"

#include <algorithm>
#include <bit>
#include <vector>

namespace mount {

using base::Result;

namespace {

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

Result<std::span<uint8_t>> Directory::roomFor(std::size_t n) {
  if (store_.room().size() < n) {
    // The payloads taken in so far are found again by their offsets once the store has moved.
    std::vector<std::size_t> offsets(payloads_.size());
    for (std::size_t i = 0; i < payloads_.size(); i++)
      offsets[i] = std::size_t(payloads_[i].data() - store_.bytes().data());
    auto grown = store_.reserve(std::max(2 * store_.capacity(), store_.size() + kFirstStoreReplies * n));
    if (!grown) return grown.error();
    for (std::size_t i = 0; i < payloads_.size(); i++)
      payloads_[i] = store_.bytes().subspan(offsets[i], payloads_[i].size());
  }
  return store_.room().first(n);
}

Result<> Directory::take(std::span<const uint8_t> data) {
  // The reply lies in the room, its header and all, and the store now holds it.
  const std::size_t offset = std::size_t(data.data() - store_.bytes().data());
  store_.claim(offset + data.size() - store_.size());
  if (auto kept = keep(offset, data.size()); !kept) return kept;
  payloads_.push_back(store_.bytes().subspan(offset, data.size()));
  return {};
}

}  // namespace mount
