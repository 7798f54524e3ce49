#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.hpp"

namespace base {

// A format text that is a constant of the program; operands such as paths are passed as arguments.
struct ConstFormat {
  template <class S>
  consteval ConstFormat(const S& s) : text(s) {}
  std::string_view text;
};

// One argument of a printf-style format: a text, a number, or an error shown as its text.
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s)) {}
  FormatArg(const Error& e) : v_(std::string_view(e.text)) {}
  template <class I>
  requires std::is_integral_v<I> FormatArg(I i) {
    if constexpr (std::is_signed_v<I>)
      v_ = int64_t(i);
    else
      v_ = uint64_t(i);
  }
  const std::variant<std::string_view, int64_t, uint64_t>& value() const { return v_; }

 private:
  std::variant<std::string_view, int64_t, uint64_t> v_;
};

// Formats by the printf convention with the verbs %s (text unchanged), %d (decimal), %v (plain form),
// %q (quoted) and %%.
std::string formatf(ConstFormat format, std::initializer_list<FormatArg> args);

// A failed outcome whose text is formatted as by formatf.
template <class... A>
std::unexpected<Error> failf(ConstFormat format, const A&... args) {
  return fail(formatf(format, {FormatArg(args)...}));
}

// A text in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other
// control bytes, DEL and bytes that are not valid UTF-8, \u00NN for the C1 control characters.
std::string quote(std::string_view s);

// The escapes of quote without the quotes around them, appended to out.
void appendEscaped(std::string& out, std::string_view s);

}  // namespace base
