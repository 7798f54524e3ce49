#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "ninep/fcall.hpp"

namespace mount {

// Bytes to be written by writeAll, held behind room for a Twrite's front, so that each Twrite
// leaves in one piece from where its data lie, neither copied nor sent in two.
class WriteData {
 public:
  // Makes room for capacity bytes of data in all, keeping those held. Fails with "cannot allocate
  // memory", leaving the data as they were.
  base::Result<> reserve(std::size_t capacity) {
    if (auto grown = buffer_.reserve(kFront + capacity); !grown) return grown;
    if (buffer_.size() == 0) buffer_.claim(kFront);
    return {};
  }
  std::size_t capacity() const { return buffer_.capacity() - frontOf(buffer_.capacity()); }
  std::size_t size() const { return buffer_.size() - frontOf(buffer_.size()); }
  // The room after the data held, its contents unspecified; empty before the first reserve.
  std::span<uint8_t> room() { return buffer_.room(); }
  // Counts the first n bytes of the room as data: n is at most room().size().
  void claim(std::size_t n) { buffer_.claim(n); }
  // Lets go of the data held, keeping the room.
  void clear() {
    buffer_.clear();
    if (buffer_.capacity() > 0) buffer_.claim(kFront);
  }
  std::span<const uint8_t> bytes() const { return buffer_.bytes().subspan(frontOf(buffer_.size())); }
  // The same bytes, for writeAll, which puts each Twrite's front over the bytes just before its data
  // while that Twrite goes out and then puts them back.
  std::span<uint8_t> bytesWithRoomInFront() { return buffer_.bytes().subspan(frontOf(buffer_.size())); }

  // The bytes before the data.
  static constexpr std::size_t kFront = ninep::kTwriteHeadSize;

 private:
  static std::size_t frontOf(std::size_t n) { return n < kFront ? n : kFront; }

  base::ByteBuffer buffer_;  // kFront bytes of room once reserved, then the data
};

}  // namespace mount
