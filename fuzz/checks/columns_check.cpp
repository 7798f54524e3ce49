#include <string>

#include "base/format.hpp"
#include "commands/columns.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/input.hpp"

namespace fuzz {
namespace {

constexpr unsigned char kEscape = 0xFF;

bool endsCell(unsigned char c) {
  return c == '\t' || c == '\v';
}

// Whether out is text as the formatter may show it: text outside escaped runs with each run of cell
// ends (and the spaces among them) turned into at least as many spaces as the run held, form feeds
// turned into newlines, and every other byte, escape markers and escaped text included, unchanged and
// in order.
base::Result<> keepsTheText(std::string_view text, std::string_view out) {
  std::size_t o = 0;
  bool escaped = false;
  auto mismatch = [&](std::size_t i) {
    return base::failf("input byte %d (%d) does not match output byte %d", i, uint8_t(text[i]), o);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!escaped && endsCell(c)) {
      std::size_t spaces = 0, end = i;
      for (; end < text.size() && (endsCell(uint8_t(text[end])) || text[end] == ' '); end++)
        spaces += text[end] == ' ';
      std::size_t shown = 0;
      while (o + shown < out.size() && out[o + shown] == ' ') shown++;
      if (shown < spaces) return base::failf("%d spaces around cell ends at %d show as %d", spaces, i, shown);
      o += shown;
      i = end;
      continue;
    }
    char expected = !escaped && c == '\f' ? '\n' : char(c);
    if (o == out.size() || out[o] != expected) return mismatch(i);
    if (c == kEscape) escaped = !escaped;
    o++;
    i++;
  }
  if (o != out.size()) return base::failf("%d bytes of output beyond the text", out.size() - o);
  return {};
}

std::string formatted(std::string_view text, std::size_t piece) {
  commands::ColumnFormatter f;
  for (std::size_t i = 0; i < text.size(); i += piece) f.write(text.substr(i, piece));
  std::string out;
  f.flush(out);
  return out;
}

}  // namespace

base::Result<> checkColumns(Input input) {
  InputReader in(input);
  std::size_t piece = in.byte() + 1;
  const std::string_view text = asText(in.rest());

  commands::ColumnFormatter f;
  f.write(text);
  std::string out = "kept";
  f.flush(out);
  if (!out.starts_with("kept")) return base::fail("flush changed what was already in its output");
  out.erase(0, 4);
  if (auto r = keepsTheText(text, out); !r) return r;

  std::string again;
  f.flush(again);
  if (!again.empty()) return base::failf("a second flush gave %d more bytes", again.size());
  f.write(text);
  f.flush(again);
  if (again != out) return base::fail("a flushed formatter formats the same text otherwise");
  if (formatted(text, piece) != out)
    return base::failf("writing in pieces of %d bytes gives other output", piece);
  return {};
}

}  // namespace fuzz
