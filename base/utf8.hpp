#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The length of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when the byte
// there does not start one: overlong forms, surrogates and code points above U+10FFFF are not
// well-formed.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of n bytes (n as utf8SequenceLength gives it, not 0)
// that starts at s[i].
char32_t utf8CodePoint(std::string_view s, std::size_t i, std::size_t n);

// The number of code points in s, each byte that is not part of a well-formed sequence counting as one.
std::size_t countCodePoints(std::string_view s);

}  // namespace base
