#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Writes every byte to a blocking descriptor, continuing partial and interrupted writes. Fails with
// the system's description of the error ("broken pipe").
Result<> writeFully(int fd, std::span<const uint8_t> bytes);

inline Result<> writeFully(int fd, std::string_view text) {
  return writeFully(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace base
