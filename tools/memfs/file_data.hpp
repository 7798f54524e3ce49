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

// An amount that may be used up to a limit: the memory a tree's file contents take, its nodes, or
// the memory its connections hold.
class Budget {
 public:
  explicit Budget(uint64_t limit) : limit_(limit) {}

  // Whether n more bytes fit.
  bool allows(uint64_t n) const { return n <= room(); }
  // How many more bytes fit.
  uint64_t room() const { return used_ < limit_ ? limit_ - used_ : 0; }
  // The most that fits.
  uint64_t limit() const { return limit_; }
  // Takes n more bytes; false, taking nothing, when they do not fit.
  bool take(uint64_t n);
  // Takes n more bytes whether or not they fit: bytes already in hand that must be counted.
  void add(uint64_t n) { used_ += n; }
  void give(uint64_t n) { used_ -= n; }

 private:
  friend struct Accounts;  // reads what is used, for checks
  uint64_t limit_;
  uint64_t used_ = 0;
};

// A file's contents: a length, and the bytes written, kept in blocks of kBlockSize that exist only
// where something was written; everything else reads as zero bytes, and a hole or a length set past
// the end takes no memory. A block holds its bytes from its start up to the last one written, and no
// room past the file's end, so memory grows with the data written, never with an offset or a length.
// The room the blocks take is what is charged to the budget the contents were made with, and it is
// given back as blocks shrink or go.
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

  // Puts bytes at offset, lengthening the file when they end past it. Fails, changing nothing, when
  // the budget has no room for the blocks they need.
  base::Result<> write(uint64_t offset, std::span<const uint8_t> bytes);

  // Cuts the file to length bytes, giving back the room of what is cut, or lengthens it with zero
  // bytes, which take no memory.
  void resize(uint64_t length);

 private:
  friend struct Accounts;  // reads the memory the blocks take, for checks
  using Block = std::vector<uint8_t>;
  // The room block, at index, takes once its first `need` bytes are written in a file length bytes
  // long: what it has when that is enough, else twice that (so that a run of small writes does not
  // copy it over and over), but no more than the file reaches within the block.
  static std::size_t roomFor(const Block& block, uint64_t index, std::size_t need, uint64_t length);

  std::map<uint64_t, Block> blocks_;  // by index: offset / kBlockSize
  uint64_t length_ = 0;
  uint64_t charged_ = 0;  // the room of the blocks, as charged to budget_
  std::shared_ptr<Budget> budget_;
};

}  // namespace memfs
