#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// An error value: a human-readable text, lower case, without a final period.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

// The outcome of anything that can fail. It cannot be dropped unnoticed: a caller that means to
// ignore an outcome says so with (void). A failure passes on as it is: `return e.error();`.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
  Result(Error e) : std::expected<T, Error>(std::unexpect, std::move(e)) {}
};

// A failure whose text is given whole; base::failf composes one from a format.
inline std::unexpected<Error> fail(std::string_view text) {
  return std::unexpected(Error{std::string(text)});
}

}  // namespace base
