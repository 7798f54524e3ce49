#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace base {

// A run of bytes on the heap that grows in place where it can: growing neither fills the new room
// nor, for a large buffer, copies what it holds, since the system moves the pages instead. For
// input of unknown length that is held whole. Move-only.
class ByteBuffer {
 public:
  // The bytes in use.
  std::span<uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // The room after the bytes in use, its contents unspecified.
  std::span<uint8_t> room() { return {data_.get() + size_, capacity_ - size_}; }

  // Sets the capacity to at least capacity bytes, keeping the bytes in use. Fails with "cannot
  // allocate memory", leaving the buffer as it was.
  Result<> reserve(std::size_t capacity);

  // Counts the first n bytes of the room as in use: n is at most room().size().
  void claim(std::size_t n) { size_ += n; }
  // Counts no byte as in use, keeping the capacity.
  void clear() { size_ = 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace base
