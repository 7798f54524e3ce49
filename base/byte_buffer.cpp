#include "base/byte_buffer.hpp"

#include <cerrno>

#include "base/system_error.hpp"

namespace base {

Result<> ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return {};
  // realloc, unlike new and a copy: a large block is moved by remapping its pages, and the room it
  // adds is neither written nor resident until it is used.
  void* grown = std::realloc(data_.get(), capacity);
  if (!grown) return fail(systemErrorText(ENOMEM));
  (void)data_.release();
  data_.reset(static_cast<uint8_t*>(grown));
  capacity_ = capacity;
  return {};
}

}  // namespace base
