#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ninep {

// An error value: a human-readable text, lower case, without a final period.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

// The outcome of anything that can fail.
template <class T = void>
using Result = std::expected<T, Error>;

// Makes a failed Result from a text.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace ninep
