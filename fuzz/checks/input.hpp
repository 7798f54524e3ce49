#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Structured values read off the front of a fuzz input. Past its end every read gives zero or
// nothing, so that any input, however short, is a valid one.
namespace fuzz {

class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> input) : rest_(input) {}

  bool empty() const { return rest_.empty(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = rest_[0];
    rest_ = rest_.subspan(1);
    return b;
  }
  uint16_t u16() {
    uint16_t low = byte();
    return uint16_t(low | byte() << 8);
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | uint32_t(u16()) << 16;
  }
  // The next n bytes, or all that are left when fewer are.
  std::span<const uint8_t> bytes(std::size_t n) {
    auto b = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(b.size());
    return b;
  }
  std::string text(std::size_t n) {
    auto b = bytes(n);
    return std::string(b.begin(), b.end());
  }
  std::span<const uint8_t> rest() { return bytes(rest_.size()); }

 private:
  std::span<const uint8_t> rest_;
};

inline std::string_view asText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The pieces of a text between the zero bytes in it (a text without any is one piece).
inline std::vector<std::string_view> splitAtZeros(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t zero = text.find('\0');
    pieces.push_back(text.substr(0, zero));
    if (zero == std::string_view::npos) return pieces;
    text.remove_prefix(zero + 1);
  }
}

}  // namespace fuzz
