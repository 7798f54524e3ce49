#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace base {

// The rest of a writeFully, or of a write begun as it begins, whose first write took fewer than all
// bytes: it returned first, and left errnum when that was -1.
Result<> finishWriteFully(int fd, std::span<const uint8_t> bytes, ssize_t first, int errnum);

// Writes every byte to a blocking descriptor, continuing partial and interrupted writes. Fails with
// the system's description of the error ("broken pipe"). Inline, for it is on the way of every
// transfer: a write that takes every byte, as nearly all do, goes no further than here.
inline Result<> writeFully(int fd, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n >= 0 && std::size_t(n) == bytes.size()) return {};
  return finishWriteFully(fd, bytes, n, errno);
}

inline Result<> writeFully(int fd, std::string_view text) {
  return writeFully(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace base
