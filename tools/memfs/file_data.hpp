#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "tools/memfs/limits.hpp"

namespace memfs {

// An amount that may be used up to a limit: the file data a tree holds (the lengths of all its files
// together, holes included, so that the memory the contents take stays within the limit however the
// holes are filled in later), its nodes, or the memory its connections hold.
class Budget {
 public:
  explicit Budget(uint64_t limit) : limit_(limit) {}

  // Whether n more bytes fit.
  bool allows(uint64_t n) const { return n <= limit_ - used_; }
  // Takes n more bytes; false, taking nothing, when they do not fit.
  bool take(uint64_t n);
  void give(uint64_t n) { used_ -= n; }

 private:
  friend struct Accounts;  // reads what is used, for checks
  uint64_t limit_;
  uint64_t used_ = 0;
};

// A file's contents: a length, and the bytes written, kept in blocks of kBlockSize that exist only
// where something was written; everything else reads as zero bytes. A block holds its bytes up to the
// last one written, and no room past the file's end, so memory grows with the data written, never
// with an offset or a length, and stays within the length. The
// length is charged to the budget the contents were made with, and given back when they go.
class FileData {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Contents with no budget, which may grow without limit.
  FileData() = default;
  explicit FileData(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}
  ~FileData();
  FileData(FileData&& other) noexcept;
  FileData& operator=(FileData&& other) noexcept;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;

  uint64_t size() const { return length_; }

  // Up to count bytes from offset, fewer at the end of the file, none past it, as pieces appended to
  // out: runs of the blocks, and of a block of zero bytes for the holes, borrowed until the next
  // change. Returns the number of bytes.
  std::size_t read(uint64_t offset, std::size_t count, std::vector<std::span<const uint8_t>>& out) const;

  // Whether the budget lets the file be length bytes long.
  bool fits(uint64_t length) const;

  // Puts bytes at offset, lengthening the file when they end past it. Fails, changing nothing, when
  // the budget has no room for the new length.
  base::Result<> write(uint64_t offset, std::span<const uint8_t> bytes);

  // Cuts the file to length bytes or lengthens it with zero bytes, which take no memory. Fails,
  // changing nothing, when the budget has no room for the new length.
  base::Result<> resize(uint64_t length);

 private:
  friend struct Accounts;  // reads the memory the blocks take, for checks
  // The bytes of block index whose first `need` bytes are to be written.
  std::vector<uint8_t>& blockFor(uint64_t index, std::size_t need);

  std::map<uint64_t, std::vector<uint8_t>> blocks_;  // by index: offset / kBlockSize
  uint64_t length_ = 0;
  std::shared_ptr<Budget> budget_;
};

}  // namespace memfs
