/*
 * Validation picks a length from the lead byte, folds in the continuation bits, then rejects
 * values not allowed for that length. utf8CodePoint repeats only the decoding and relies on that
 * check.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace base {

std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  std::size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  // The mask keeps the lead byte's payload: for E2 82 AC, n is 3, 0x0F leaves 2, and the loop
  // yields 0x82, then 0x20AC.
  uint32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; k++) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (at(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

char32_t utf8CodePoint(std::string_view s, std::size_t i, std::size_t n) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (n == 1) return at(i);
  char32_t cp = at(i) & (0x7F >> n);
  for (std::size_t k = 1; k < n; k++) cp = cp << 6 | (at(i + k) & 0x3F);
  return cp;
}

std::size_t countCodePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); count++) {
    std::size_t n = utf8SequenceLength(s, i);
    // A malformed byte still advances i by one, so the loop ends.
    i += n == 0 ? 1 : n;
  }
  return count;
}

}  // namespace base
