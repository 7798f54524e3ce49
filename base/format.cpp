/*
 * Formatting walks the format text once, copying ordinary bytes and taking the next argument for
 * each verb. The type an argument holds, not the verb letter, decides how it is printed, except
 * that %q quotes a text. Quoting goes through appendEscaped, which steps by whole UTF-8 sequences
 * so that valid multi-byte characters are not split.
 */
#include "base/format.hpp"

#include "base/utf8.hpp"

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendPlain(std::string& out, const FormatArg& arg) {
  std::visit(
      [&out](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
          out += v;
        else
          out += std::to_string(v);
      },
      arg.value());
}

void appendHexByte(std::string& out, std::string_view prefix, unsigned b) {
  out += prefix;
  out += kHexDigits[(b >> 4) & 0xF];
  out += kHexDigits[b & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  appendEscaped(out, s);
  out += '"';
  return out;
}

void appendEscaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    std::size_t n = utf8SequenceLength(s, i);
    // Only this byte is escaped; scanning resumes at the next one, which may itself start a valid
    // sequence.
    if (n == 0) {
      appendHexByte(out, "\\x", c);
      i++;
      continue;
    }
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080 to U+009F: control characters of their own.
      appendHexByte(out, "\\u00", static_cast<unsigned char>(s[i + 1]));
      i += 2;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          appendHexByte(out, "\\x", c);
        else
          out += char(c);
    }
    i++;
  }
}

std::string formatf(ConstFormat format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  std::string_view f = format.text;
  for (std::size_t i = 0; i < f.size(); i++) {
    // A lone % at the very end has no verb and is copied as it is.
    if (f[i] != '%' || i + 1 == f.size()) {
      out += f[i];
      continue;
    }
    char verb = f[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments show in the text itself: %s becomes %!s(MISSING).
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    // A number under %q falls through to plain decimal, without quotes.
    if (verb == 'q' && std::holds_alternative<std::string_view>(arg.value()))
      out += quote(std::get<std::string_view>(arg.value()));
    else
      appendPlain(out, arg);
  }
  return out;
}

}  // namespace base
