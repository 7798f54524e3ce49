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
  if (budget_) budget_->give(length_);
}

FileData::FileData(FileData&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      length_(std::exchange(other.length_, 0)),
      budget_(std::move(other.budget_)) {}

FileData& FileData::operator=(FileData&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->give(length_);
    blocks_ = std::move(other.blocks_);
    length_ = std::exchange(other.length_, 0);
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

bool FileData::fits(uint64_t length) const {
  return length <= length_ || !budget_ || budget_->allows(length - length_);
}

std::vector<uint8_t>& FileData::blockFor(uint64_t index, std::size_t need) {
  std::vector<uint8_t>& block = blocks_[index];
  if (block.size() < need) {
    // Growing by doubling keeps a run of small writes from copying the block over and over, but
    // never past the file's end within the block: room the length does not reach is memory the
    // budget does not count. An append therefore grows the block it ends in to fit, at the cost of
    // one copy of at most a block.
    const std::size_t extent = std::size_t(std::min<uint64_t>(kBlockSize, length_ - index * kBlockSize));
    if (block.capacity() < need) block.reserve(std::min(extent, std::max(need, 2 * block.capacity())));
    block.resize(need);
  }
  return block;
}

base::Result<> FileData::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  uint64_t end = offset + bytes.size();
  if (end > length_) {
    if (budget_ && !budget_->take(end - length_)) return base::fail(errors::kNoSpace);
    length_ = end;
  }
  while (!bytes.empty()) {
    std::size_t within = std::size_t(offset % kBlockSize);
    std::size_t n = std::min(bytes.size(), kBlockSize - within);
    std::vector<uint8_t>& block = blockFor(offset / kBlockSize, within + n);
    std::memcpy(block.data() + within, bytes.data(), n);
    offset += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

base::Result<> FileData::resize(uint64_t length) {
  if (length > length_) {
    if (budget_ && !budget_->take(length - length_)) return base::fail(errors::kNoSpace);
    length_ = length;
    return {};
  }
  if (budget_) budget_->give(length_ - length);
  length_ = length;
  // Blocks wholly past the end go; the one the end falls in keeps only the bytes before it.
  blocks_.erase(blocks_.lower_bound((length + kBlockSize - 1) / kBlockSize), blocks_.end());
  if (length % kBlockSize != 0) {
    auto it = blocks_.find(length / kBlockSize);
    std::size_t keep = std::size_t(length % kBlockSize);
    if (it != blocks_.end() && it->second.size() > keep) {
      it->second.resize(keep);
      it->second.shrink_to_fit();
    }
  }
  return {};
}

}  // namespace memfs
