#include "tools/memfs/options.hpp"

#include <charconv>
#include <iterator>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

using base::fail;
using base::failf;

namespace {

// Both bounds are included. from_chars skips no blanks and takes no sign for an unsigned type, so
// " 5", "+5" and "-5" all fail.
base::Result<uint64_t> numberFrom(std::string_view name, std::string_view text, uint64_t least,
                                  uint64_t most) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The test of end refuses trailing characters: "12x" parses as 12 but stops at the x. Empty text
  // and numbers past 64 bits set ec.
  if (ec != std::errc{} || end != text.data() + text.size() || n < least || n > most)
    return failf("bad %s %s: want a number from %d to %d", name, text, least, most);
  return n;
}

// The unit letters a number of bytes may end in, with the power of two each stands for.
constexpr std::pair<char, int> kByteUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}};

base::Result<uint64_t> bytesFrom(std::string_view name, std::string_view text) {
  int shift = 0;
  // Letters match in upper case only; the k of "1k" stays among the digits and fails the parse
  // below.
  for (auto [letter, power] : kByteUnits)
    if (text.ends_with(letter)) shift = power;
  std::string_view digits = shift ? text.substr(0, text.size() - 1) : text;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The bound keeps the shift from losing high bits. With G the most is 2^34 - 1, since 2^34 << 30
  // would wrap to 0. A lone "K" leaves no digits and is refused.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      n > (~uint64_t(0) >> shift))
    return failf("bad %s %s: want a number of bytes, with K, M or G after it or not", name, text);
  return n << shift;
}

// The units a time may end in, with the milliseconds each stands for; none is seconds. "ms" comes
// before "s", which it ends in.
constexpr std::pair<std::string_view, uint64_t> kTimeUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60'000}};
// The longest time taken: some 24 days, which a wait for events can still be told.
constexpr uint64_t kMostMilliseconds = uint64_t(1) << 31;

base::Result<Milliseconds> timeFrom(std::string_view name, std::string_view text) {
  std::string_view digits = text;
  uint64_t scale = 1000;
  for (auto [unit, ms] : kTimeUnits) {
    if (text.ends_with(unit)) {
      digits = text.substr(0, text.size() - unit.size());
      scale = ms;
      // Without the break, "500ms" would go on to match "s" and leave "500m" as its digits.
      break;
    }
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Dividing the limit, rather than multiplying n, avoids overflow. In minutes the most is 2^31 /
  // 60000 = 35791; "10m" passes and gives 600000.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      n > kMostMilliseconds / scale)
    return failf("bad %s %s: want a time such as 500ms, 30s or 10m, or 0 for none", name, text);
  return Milliseconds(n * scale);
}

// Sets one option's value; value is empty for an option that takes none.
using Setter = base::Result<> (*)(Options& o, std::string_view name, std::string_view value);

// On an error the field keeps its value. The cast converts to the field's own type, so the range a
// parser accepts has to fit it.
template <class T, class Parse>
base::Result<> assign(T& field, Parse&& parsed) {
  if (!parsed) return parsed.error();
  field = T(*parsed);
  return {};
}

// A number of bytes as an option takes it: in the largest unit that holds it whole.
std::string bytesText(uint64_t n) {
  for (auto it = std::rbegin(kByteUnits); it != std::rend(kByteUnits); ++it)
    if (auto [letter, power] = *it; n != 0 && n % (uint64_t(1) << power) == 0)
      return std::to_string(n >> power) + letter;
  return std::to_string(n);
}

// A time as an option takes it: in the largest unit that holds it whole.
std::string timeText(Milliseconds t) {
  const uint64_t ms = uint64_t(t.count());
  for (auto it = std::rbegin(kTimeUnits); it != std::rend(kTimeUnits); ++it)
    if (auto [unit, scale] = *it; ms != 0 && ms % scale == 0) return std::to_string(ms / scale).append(unit);
  return std::to_string(ms);
}

// One option: how it is written, what it does and its default, for the help, and how it is taken.
struct Option {
  std::string_view name;
  std::string_view alias;    // another name for it; empty for none
  std::string_view value;    // the name of its value in the usage; empty when it takes none
  std::string_view meaning;  // what it does, with the unit of its value
  // Its default as the help shows it, from the limits' own; null when it has none to show.
  std::string (*shownDefault)(const Limits& l);
  std::string_view example;  // a line the help shows as it is; empty for none
  Setter set;
};

constexpr Option kOptions[] = {
    {"--socket", "", "PATH",
     "listen on PATH, a file-system path, or a name in the abstract namespace written with an @ before it; "
     "required",
     nullptr, "",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       // An empty path is stored as it is; parseOptions refuses it after the loop.
       o.socket = v;
       return {};
     }},
    {"--seed", "", "DIR",
     "copy the local directory DIR into the tree before serving; without it the tree starts empty", nullptr,
     "",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       o.seed = v;
       return {};
     }},
    {"--msize", "", "N", "the largest message size, from 256 to 16777216 bytes",
     [](const Limits& l) { return std::to_string(l.msize); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.msize, numberFrom(n, v, kMinMsize, kMaxMsize));
     }},
    {"--max-data", "", "BYTES", "the most file data the tree holds, all files together",
     [](const Limits& l) { return bytesText(l.maxData); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxData, bytesFrom(n, v));
     }},
    {"--owner", "", "NAME", "the owner and group of the root and of every seeded file, at most 255 bytes",
     [](const Limits&) { return std::string("the value of USER, or none when that is unset or empty"); }, "",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       o.owner = v;
       return {};
     }},
    {"--max-nodes", "", "N", "the most files and directories the tree holds, the root included",
     [](const Limits& l) { return std::to_string(l.maxNodes); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxNodes, numberFrom(n, v, 1, UINT64_MAX));
     }},
    {"--max-held", "", "BYTES",
     "the memory all connections together may hold for their fids and for the messages they have begun",
     [](const Limits& l) { return bytesText(l.maxHeld); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxHeld, bytesFrom(n, v));
     }},
    {"--max-connections", "", "N", "the most connections served at once, from 1 to 1048576",
     [](const Limits& l) { return std::to_string(l.maxConnections); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxConnections, numberFrom(n, v, 1, 1 << 20));
     }},
    {"--max-fids", "", "N", "the most fids one connection holds at once, from 1 to 4294967296",
     [](const Limits& l) { return std::to_string(l.maxFids); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxFids, numberFrom(n, v, 1, uint64_t(1) << 32));
     }},
    {"--version-timeout", "", "TIME", "how long a new connection has to finish its version exchange",
     [](const Limits& l) { return timeText(l.versionTimeout); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.versionTimeout, timeFrom(n, v));
     }},
    {"--idle-timeout", "", "TIME", "how long a connection may send nothing and take none of its replies",
     [](const Limits& l) { return timeText(l.idleTimeout); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.idleTimeout, timeFrom(n, v));
     }},
    {"--message-timeout", "", "TIME", "how long one message may take to arrive whole, from its first byte",
     [](const Limits& l) { return timeText(l.messageTimeout); }, "",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.messageTimeout, timeFrom(n, v));
     }},
    {"--trace", "", "",
     "write each request and reply to standard error as a line: the time since the server started, in "
     "seconds and microseconds, the number of its connection, and the message, as in",
     nullptr, R"(    0.001234 1: Tversion tag 65535 msize 131072 version "9P2000")",
     [](Options& o, std::string_view, std::string_view) -> base::Result<> {
       o.trace = true;
       return {};
     }},
    {"--help", "-h", "", "print this help and exit", nullptr, "",
     [](Options& o, std::string_view, std::string_view) -> base::Result<> {
       o.help = true;
       return {};
     }},
    {"--version", "", "", "print the name and the version and exit", nullptr, "",
     [](Options& o, std::string_view, std::string_view) -> base::Result<> {
       o.version = true;
       return {};
     }},
};

// Whether an option is one of those that ask for a text instead of a server, which the synopsis
// gives lines of their own.
bool asksForText(const Option& option) {
  return option.name == "--help" || option.name == "--version";
}

const Option* optionNamed(std::string_view name) {
  for (const Option& option : kOptions)
    if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
  return nullptr;
}

// The longest line of the synopsis, and of the rest of the help, which fits a terminal of 80 columns.
constexpr std::size_t kUsageWidth = 100;
constexpr std::size_t kHelpWidth = 80;
// Where the help's column of meanings begins.
constexpr std::size_t kMeaningColumn = 26;
// How far in an option's example line is set, which is too long for the column of meanings.
constexpr std::size_t kExampleIndent = 4;

// Appends words to out, a line at a time of at most width bytes, each line after the first begun
// with indent blanks; the first goes on where out's last line is, which is at column `column`.
void appendWrapped(std::string& out, std::string_view words, std::size_t column, std::size_t indent,
                   std::size_t width) {
  bool first = true;
  while (!words.empty()) {
    std::size_t end = words.find(' ');
    std::string_view word = words.substr(0, end);
    words = end == words.npos ? std::string_view() : words.substr(end + 1);
    if (!first && column + 1 + word.size() > width) {
      out.append("\n").append(indent, ' ');
      column = indent;
    } else if (!first) {
      out.push_back(' ');
      column++;
    }
    out.append(word);
    column += word.size();
    first = false;
  }
}

}  // namespace

base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner) {
  Options o;
  o.owner = std::move(defaultOwner);
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    if (!arg.starts_with('-')) return failf("unexpected argument %q", arg);
    std::string_view name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const Option* option = optionNamed(name);
    // An option that takes no value is known only as it is written alone.
    if (!option || (option->value.empty() && inlineValue)) return failf("unknown option %s", arg);
    if (!option->value.empty() && !inlineValue) {
      if (i + 1 == args.size()) return failf("option %s needs a value", name);
      value = args[++i];
    }
    if (auto set = option->set(o, name, value); !set) return set.error();
  }
  if (o.help || o.version) return o;
  if (o.socket.empty()) return fail("missing --socket");
  if (o.owner.empty() || o.owner.size() > kMaxNameLength) return failf("bad --owner %s", o.owner);
  return o;
}

std::string usageText() {
  constexpr std::string_view kStart = "usage: quarn-memfs";
  std::string out(kStart);
  std::size_t column = out.size();
  for (const Option& option : kOptions) {
    if (asksForText(option)) continue;
    std::string word = std::string(option.name);
    if (!option.value.empty()) word.append(" ").append(option.value);
    if (option.name != "--socket") word = "[" + word + "]";
    if (column + 1 + word.size() > kUsageWidth) {
      out.append("\n").append(kStart.size(), ' ');
      column = kStart.size();
    }
    out.append(" ").append(word);
    column += 1 + word.size();
  }
  return out;
}

std::string helpText() {
  const Limits defaults;
  std::string out = usageText();
  for (const Option& option : kOptions)
    if (asksForText(option)) out.append("\n       quarn-memfs ").append(option.name);
  out.append("\n\nEach option takes its value in the next word or after an equals sign (--msize=8216).\n");
  for (const Option& option : kOptions) {
    std::string head = "  ";
    if (!option.alias.empty()) head.append(option.alias).append(", ");
    head.append(option.name);
    if (!option.value.empty()) head.append(" ").append(option.value);
    out.append(head);
    std::size_t column = head.size();
    if (column + 2 > kMeaningColumn) {
      out.append("\n");
      column = 0;
    }
    out.append(kMeaningColumn - column, ' ');
    std::string meaning(option.meaning);
    if (option.shownDefault) meaning.append(" (default ").append(option.shownDefault(defaults)).append(")");
    appendWrapped(out, meaning, kMeaningColumn, kMeaningColumn, kHelpWidth);
    out.append("\n");
    if (!option.example.empty()) out.append(kExampleIndent, ' ').append(option.example).append("\n");
  }
  out.append("\n");
  appendWrapped(
      out,
      "BYTES is a number of bytes, or a number with K, M or G after it for that many KiB, MiB or GiB. "
      "TIME is a number of seconds, or a number with ms, s or m after it for that many milliseconds, "
      "seconds or minutes, at most 2147483648 milliseconds; 0 is no deadline.",
      0, 0, kHelpWidth);
  out.append("\n");
  return out;
}

}  // namespace memfs
