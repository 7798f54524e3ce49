#include "tools/memfs/file_data.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "tools/memfs/errors.hpp"

namespace memfs {

bool Budget::take(uint64_t n) {
  if (!allows(n)) return false;
  used_ += n;
  return true;
}

FileData::~FileData() {
  if (budget_) budget_->give(charged_);
}

FileData::FileData(FileData&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      length_(std::exchange(other.length_, 0)),
      charged_(std::exchange(other.charged_, 0)),
      budget_(std::move(other.budget_)) {}

FileData& FileData::operator=(FileData&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->give(charged_);
    blocks_ = std::move(other.blocks_);
    length_ = std::exchange(other.length_, 0);
    charged_ = std::exchange(other.charged_, 0);
    budget_ = std::move(other.budget_);
  }
  return *this;
}

namespace {

// What a hole reads as.
constexpr std::array<uint8_t, FileData::kBlockSize> kZeroBlock{};

void appendZeros(std::size_t n, std::vector<std::span<const uint8_t>>& out) {
  for (; n > 0; n -= std::min(n, kZeroBlock.size()))
    out.push_back(std::span(kZeroBlock).first(std::min(n, kZeroBlock.size())));
}

}  // namespace

std::size_t FileData::read(uint64_t offset, std::size_t count,
                           std::vector<std::span<const uint8_t>>& out) const {
  if (offset >= length_) return 0;
  const std::size_t n = std::size_t(std::min<uint64_t>(count, length_ - offset));
  const uint64_t end = offset + n;
  uint64_t at = offset;
  // Each block covers [index * kBlockSize, index * kBlockSize + its size); the rest is zero bytes.
  for (auto it = blocks_.lower_bound(offset / kBlockSize); at < end && it != blocks_.end(); ++it) {
    const uint64_t start = it->first * kBlockSize;
    if (start >= end) break;
    if (start > at) {
      appendZeros(std::size_t(start - at), out);
      at = start;
    }
    const uint64_t stop = std::min(start + it->second.size(), end);
    if (stop > at) {
      out.push_back(
          std::span<const uint8_t>(it->second).subspan(std::size_t(at - start), std::size_t(stop - at)));
      at = stop;
    }
  }
  if (at < end) appendZeros(std::size_t(end - at), out);
  return n;
}

std::size_t FileData::roomFor(const Block& block, uint64_t index, std::size_t need, uint64_t length) {
  if (block.capacity() >= need) return block.capacity();
  // Room the length does not reach within the block would be memory no byte of the file uses. An
  // append therefore grows the block it ends in to fit, at the cost of one copy of at most a block.
  const std::size_t extent = std::size_t(std::min<uint64_t>(kBlockSize, length - index * kBlockSize));
  return std::min(extent, std::max(need, 2 * block.capacity()));
}

base::Result<> FileData::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const uint64_t end = offset + bytes.size();
  const uint64_t length = std::max(length_, end);
  const uint64_t first = offset / kBlockSize, last = (end - 1) / kBlockSize;
  // The bytes of block index that the write reaches, from the block's start.
  auto needIn = [&](uint64_t index) {
    return std::size_t(std::min(end - index * kBlockSize, uint64_t(kBlockSize)));
  };

  // What the blocks grow by is known before anything changes, so that a write the budget cannot
  // take changes nothing.
  static const Block kNoBlock;
  uint64_t growth = 0;
  for (uint64_t index = first; index <= last; index++) {
    auto it = blocks_.find(index);
    const Block& block = it == blocks_.end() ? kNoBlock : it->second;
    growth += roomFor(block, index, needIn(index), length) - block.capacity();
  }
  if (budget_ && !budget_->allows(growth)) return base::fail(errors::kNoSpace);

  // The blocks are made and grown first, each charged as it grows, within the room allowed above:
  // zero bytes where they reach past what a block held read as the hole they were. Only then are the
  // bytes copied in, which cannot fail, so that memory running out part of the way leaves the
  // contents as they were. The blocks are then neighbours in the map, and the copy walks on from the
  // first.
  std::map<uint64_t, Block>::iterator firstBlock;
  for (uint64_t index = first; index <= last; index++) {
    const auto it = blocks_.try_emplace(index).first;
    if (index == first) firstBlock = it;
    Block& block = it->second;
    const std::size_t need = needIn(index), before = block.capacity();
    block.reserve(roomFor(block, index, need, length));
    if (block.size() < need) block.resize(need);
    const std::size_t grown = block.capacity() - before;
    if (budget_) budget_->add(grown);
    charged_ += grown;
  }
  length_ = length;
  std::size_t within = std::size_t(offset % kBlockSize);
  for (auto it = firstBlock; !bytes.empty(); ++it, within = 0) {
    const std::size_t n = std::min(bytes.size(), kBlockSize - within);
    std::memcpy(it->second.data() + within, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
  return {};
}

void FileData::resize(uint64_t length) {
  if (length < length_) {
    // Blocks wholly past the end go; the one the end falls in keeps only the bytes before it.
    uint64_t freed = 0;
    auto past = blocks_.lower_bound((length + kBlockSize - 1) / kBlockSize);
    for (auto it = past; it != blocks_.end(); ++it) freed += it->second.capacity();
    blocks_.erase(past, blocks_.end());
    if (length % kBlockSize != 0) {
      auto it = blocks_.find(length / kBlockSize);
      std::size_t keep = std::size_t(length % kBlockSize);
      if (it != blocks_.end() && it->second.size() > keep) {
        const std::size_t before = it->second.capacity();
        it->second.resize(keep);
        it->second.shrink_to_fit();
        freed += before - it->second.capacity();
      }
    }
    if (budget_) budget_->give(freed);
    charged_ -= freed;
  }
  length_ = length;
}

}  // namespace memfs
