#include "mount/directory.hpp"

#include <algorithm>

namespace mount {

using base::Result;

namespace {

// The store starts with room for this many replies and then doubles.
constexpr std::size_t kFirstStoreReplies = 4;

}  // namespace

Result<std::span<uint8_t>> Directory::roomFor(std::size_t n) {
  if (store_.room().size() < n) {
    auto grown = store_.reserve(std::max(2 * store_.capacity(), store_.size() + kFirstStoreReplies * n));
    if (!grown) return grown.error();
  }
  return store_.room().first(n);
}

Result<> Directory::take(std::span<const uint8_t> data) {
  // The reply lies in the room, its header and all, and the store now holds it.
  const std::size_t offset = std::size_t(data.data() - store_.bytes().data());
  store_.claim(offset + data.size() - store_.size());
  std::span<const uint8_t> rest = data;
  while (!rest.empty()) {
    if (auto taken = ninep::DirRecord::take(rest); !taken) return taken.error();
    count_++;
  }
  payloads_.push_back({offset, data.size()});
  return {};
}

}  // namespace mount
