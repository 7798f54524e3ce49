#include "mount/directory.hpp"

#include <algorithm>
#include <vector>

namespace mount {

using base::Result;

namespace {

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
