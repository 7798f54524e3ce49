#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// An error value: a human-readable text, lower case, without a final period.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

// The outcome of anything that can fail. It cannot be dropped unnoticed: a caller that means to
// ignore an outcome says so with (void).
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

// Makes a failed Result from a text.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace base
