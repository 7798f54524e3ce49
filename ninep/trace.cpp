#include "ninep/trace.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/format.hpp"
#include "base/utf8.hpp"
#include "ninep/dir.hpp"
#include "ninep/fields.hpp"

namespace ninep {
namespace {

void number(std::string& out, uint64_t v) {
  out += std::to_string(v);
}

void octal(std::string& out, uint64_t v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "0%llo", static_cast<unsigned long long>(v));
  out += digits;
}

// A qid as (path version type), the type in hexadecimal.
void qid(std::string& out, const Qid& q) {
  char type[8];
  std::snprintf(type, sizeof type, "%02x", q.type);
  out += "(" + std::to_string(q.path) + " " + std::to_string(q.vers) + " " + type + ")";
}

// " name " and then the value, as each form shows it.
template <class Show, class V>
void named(std::string& out, std::string_view name, Show show, const V& v) {
  out += ' ';
  out += name;
  out += ' ';
  show(out, v);
}

// The characters that change how a line is shown without showing themselves: Unicode's format
// characters (general category Cf, as of Unicode 15.1: the bidirectional controls, the zero-width
// characters, the byte order mark, the tags and the rest) and its line and paragraph separators,
// U+2028 and U+2029. Ranges in order, first and last included.
constexpr std::pair<char32_t, char32_t> kInvisible[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

static_assert(std::ranges::is_sorted(kInvisible,
                                     [](const auto& a, const auto& b) { return a.second < b.first; }));

// Whether c is one of them: in the first range that does not end before it.
bool invisible(char32_t c) {
  auto range = std::ranges::lower_bound(kInvisible, c, {}, &std::pair<char32_t, char32_t>::second);
  return range != std::end(kInvisible) && range->first <= c;
}

// A code point as \uXXXX, or \UXXXXXXXX above U+FFFF.
void escapedCodePoint(std::string& out, char32_t c) {
  char escape[12];
  if (c <= 0xFFFF)
    std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
  else
    std::snprintf(escape, sizeof escape, "\\U%08x", unsigned(c));
  out += escape;
}

// A string in double quotes, escaped as a diagnostic quotes it (control characters, bytes that are
// not UTF-8, quotes and backslashes) and the invisible characters above too: a line shows exactly
// what it records, and nothing in a name can break it, hide part of it or reorder it on a terminal.
void text(std::string& out, std::string_view v) {
  out += '"';
  std::size_t plain = 0;  // where the text not yet appended begins
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t n = base::utf8SequenceLength(v, i);
    if (n > 1) {
      if (const char32_t c = base::utf8CodePoint(v, i, n); invisible(c)) {
        base::appendEscaped(out, v.substr(plain, i - plain));
        escapedCodePoint(out, c);
        plain = i + n;
      }
    }
    i += n == 0 ? 1 : n;
  }
  base::appendEscaped(out, v.substr(plain));
  out += '"';
}

// A stat record's fields in braces, names first, or how long it is when it is malformed.
void stat(std::string& out, std::span<const uint8_t> record) {
  auto checked = DirRecord::check(record);
  if (!checked) {
    out += "{ malformed, " + std::to_string(record.size()) + " bytes }";
    return;
  }
  const DirView d = checked->view();
  out += '{';
  named(out, "name", text, d.name);
  named(out, "uid", text, d.uid);
  named(out, "gid", text, d.gid);
  named(out, "muid", text, d.muid);
  named(out, "qid", qid, d.qid);
  named(out, "mode", octal, d.mode);
  named(out, "atime", number, d.atime);
  named(out, "mtime", number, d.mtime);
  named(out, "length", number, d.length);
  named(out, "type", number, d.type);
  named(out, "dev", number, d.dev);
  out += " }";
}

}  // namespace

std::string traceLine(const Fcall& f, std::size_t dataSize) {
  std::string out(typeName(f.type));
  walkFields(f, dataSize, [&out](const ShownField& field) {
    out += ' ';
    out += field.name;
    out += ' ';
    switch (field.shown) {
      case Shown::Number:
        return number(out, field.number);
      case Shown::Octal:
        return octal(out, field.number);
      case Shown::Text:
        return text(out, field.text);
      case Shown::Qid:
        return qid(out, field.qid);
      case Shown::Stat:
        return stat(out, field.stat);
    }
  });
  return out;
}

std::string malformedTraceLine(std::size_t size) {
  return "malformed message of " + std::to_string(size) + " bytes";
}

std::string malformedTraceLine(std::span<const uint8_t> message, std::size_t stoppedAt) {
  std::string out = malformedTraceLine(message.size());
  if (message.size() > kTypeOffset) {
    const uint8_t type = message[kTypeOffset];
    out += " type ";
    number(out, type);
    if (std::string_view name = typeName(type); !name.empty()) {
      out += " (";
      out += name;
      out += ')';
    }
  }
  out += " stopped at ";
  number(out, stoppedAt);
  out += ':';
  for (uint8_t b : message.first(std::min(message.size(), kShownBytes))) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", b);
    out += hex;
  }
  if (message.size() > kShownBytes) out += " ...";
  return out;
}

}  // namespace ninep
