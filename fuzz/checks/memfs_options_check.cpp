/*
 * Checks memfs::parseOptions in two ways, chosen by the low bit of the input's first byte. With
 * the bit clear, the rest of the input is split into arguments, and a second, plain reading of the
 * syntax says what they should give. With it set, settings are drawn from the input first and
 * spelled out as arguments, so the expected result is known without any parsing. Both ways end in
 * compare, which wants the same settings or the same error text. The tables of options serve the
 * reading and the generator alike.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/input.hpp"
#include "tools/memfs/options.hpp"
#include "tools/memfs/tree.hpp"

namespace fuzz {
namespace {

// An option missing here is unknown to whatTheArgumentsSay and is never generated. The order
// matters too: the generator picks by index, so moving an entry changes what existing inputs test.
constexpr std::array<std::string_view, 12> kValued = {
    "--socket",       "--seed",           "--msize",           "--max-data", "--owner",
    "--max-nodes",    "--max-held",       "--max-connections", "--max-fids", "--version-timeout",
    "--idle-timeout", "--message-timeout"};
// The options that take a count, with the least and the most each takes.
struct Count {
  std::string_view name;
  // Both ends are allowed values, and both are printed in the error text that compare checks.
  uint64_t least, most;
};
constexpr Count kCounts[] = {
    {"--max-nodes", 1, UINT64_MAX}, {"--max-connections", 1, 1 << 20}, {"--max-fids", 1, uint64_t(1) << 32}};
// The options that take a time.
constexpr std::string_view kTimes[] = {"--version-timeout", "--idle-timeout", "--message-timeout"};
// The unit letters a --max-data number may end in, with the power of two each stands for.
constexpr std::pair<char, int> kUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}};

// A decimal number of digits alone that fits 64 bits.
std::optional<uint64_t> decimalOf(std::string_view text) {
  // This also refuses a unit with no number before it, such as "K" or "ms", since the callers
  // strip the unit first.
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests n * 10 + d against the limit without computing it, as the sum itself would wrap. For
    // 18446744073709551615 the last step has n = 1844674407370955161 and d = 5, which just passes;
    // with d = 6 the bound drops by one and the number is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A decimal number of digits alone, within the message sizes the server accepts.
std::optional<uint32_t> msizeOf(std::string_view text) {
  auto n = decimalOf(text);
  if (!n || *n < memfs::kMinMsize || *n > memfs::kMaxMsize) return std::nullopt;
  return uint32_t(*n);
}

// A decimal number of digits alone that fits 64 bits, with or without a unit letter after it, whose
// count of bytes fits 64 bits too.
std::optional<uint64_t> bytesOf(std::string_view text) {
  // Zero doubles as "no unit letter", so the whole text is then read as the number. Letters match
  // in upper case alone: "1M" gives 1 << 20 = 1048576, while "1m" fails in decimalOf.
  int shift = 0;
  for (auto [letter, power] : kUnits)
    if (!text.empty() && text.back() == letter) shift = power;
  auto n = decimalOf(shift ? text.substr(0, text.size() - 1) : text);
  // Compared before shifting, which would drop the high bits silently. With G the largest number
  // accepted is 2^34 - 1.
  if (!n || *n > (UINT64_MAX >> shift)) return std::nullopt;
  return *n << shift;
}

// A time: digits, then ms, s, m or nothing (seconds), in milliseconds, at most 2^31 of them.
std::optional<uint64_t> millisecondsOf(std::string_view text) {
  uint64_t scale = 1000;
  // "ms" has to be tried before "s": "500ms" ends in both, and taking off the "s" alone would
  // leave "500m", which is no number.
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    scale = 60'000;
    text.remove_suffix(1);
  }
  auto n = decimalOf(text);
  // Dividing the limit keeps the product from overflowing. In minutes the most is 2147483648 /
  // 60000 = 35791; zero is accepted with every unit.
  if (!n || *n > (uint64_t(1) << 31) / scale) return std::nullopt;
  return *n * scale;
}

bool sameOptions(const memfs::Options& a, const memfs::Options& b) {
  return a.socket == b.socket && a.seed == b.seed && a.limits == b.limits && a.owner == b.owner &&
         a.trace == b.trace && a.help == b.help && a.version == b.version;
}

std::string describe(const memfs::Options& o) {
  const memfs::Limits& l = o.limits;
  return base::formatf(
      "socket=%q seed=%q msize=%d max-data=%d owner=%q max-nodes=%d max-held=%d max-connections=%d "
      "max-fids=%d timeouts=%d/%d/%d trace=%d help=%d version=%d",
      {o.socket, o.seed, l.msize, l.maxData, o.owner, l.maxNodes, l.maxHeld, l.maxConnections, l.maxFids,
       l.versionTimeout.count(), l.idleTimeout.count(), l.messageTimeout.count(), int(o.trace), int(o.help),
       int(o.version)});
}

// Sets the count an option names.
void setCount(memfs::Options& o, std::string_view name, uint64_t n) {
  if (name == "--max-nodes") o.limits.maxNodes = n;
  if (name == "--max-connections") o.limits.maxConnections = std::size_t(n);
  if (name == "--max-fids") o.limits.maxFids = std::size_t(n);
}

// Sets the time an option names.
void setTime(memfs::Options& o, std::string_view name, uint64_t ms) {
  memfs::Milliseconds t(ms);
  if (name == "--version-timeout") o.limits.versionTimeout = t;
  if (name == "--idle-timeout") o.limits.idleTimeout = t;
  if (name == "--message-timeout") o.limits.messageTimeout = t;
}

// What the arguments say, read straight from the rules of the syntax.
base::Result<memfs::Options> whatTheArgumentsSay(const std::vector<std::string_view>& args,
                                                 const std::string& defaultOwner) {
  memfs::Options o;
  // Set before the loop so that --owner replaces it. A repeated option likewise overwrites the
  // earlier value, and the first bad argument from the left decides the error.
  o.owner = defaultOwner;
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    if (!arg.starts_with("-")) return base::fail("unexpected argument " + base::quote(arg));
    // Help and version do not end the reading: "--version extra" is still refused for its second
    // word.
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg == "--trace") {
      o.trace = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // The split is at the first "=", so "--seed=a=b" has the value "a=b", and "--seed=" has an
    // empty value rather than none. "--trace=1" gets here as well and is refused, since --trace is
    // not among the options with a value.
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
    }
    if (std::ranges::find(kValued, name) == kValued.end())
      return base::fail("unknown option " + std::string(arg));
    if (!value) {
      if (i + 1 == args.size()) return base::fail("option " + std::string(name) + " needs a value");
      // The next argument is the value whatever it looks like: "--socket --trace" names a socket
      // "--trace" and turns no tracing on.
      value = args[++i];
    }
    if (name == "--socket") o.socket = *value;
    if (name == "--seed") o.seed = *value;
    if (name == "--owner") o.owner = *value;
    if (name == "--msize") {
      auto n = msizeOf(*value);
      if (!n)
        return base::fail("bad --msize " + std::string(*value) + ": want a number from " +
                          std::to_string(memfs::kMinMsize) + " to " + std::to_string(memfs::kMaxMsize));
      o.limits.msize = *n;
    }
    if (name == "--max-data" || name == "--max-held") {
      auto n = bytesOf(*value);
      if (!n)
        return base::fail("bad " + std::string(name) + " " + std::string(*value) +
                          ": want a number of bytes, with K, M or G after it or not");
      (name == "--max-data" ? o.limits.maxData : o.limits.maxHeld) = *n;
    }
    for (const Count& c : kCounts) {
      if (name != c.name) continue;
      auto n = decimalOf(*value);
      if (!n || *n < c.least || *n > c.most)
        return base::fail("bad " + std::string(name) + " " + std::string(*value) + ": want a number from " +
                          std::to_string(c.least) + " to " + std::to_string(c.most));
      setCount(o, name, *n);
    }
    if (std::ranges::find(kTimes, name) != std::end(kTimes)) {
      auto ms = millisecondsOf(*value);
      if (!ms)
        return base::fail("bad " + std::string(name) + " " + std::string(*value) +
                          ": want a time such as 500ms, 30s or 10m, or 0 for none");
      setTime(o, name, *ms);
    }
  }
  // Asking for help or the version lifts the demands below, so "-h" alone succeeds. They wait
  // until the end because a later argument may still supply the socket or replace the owner, and
  // the default owner is held to the same rule.
  if (o.help || o.version) return o;
  if (o.socket.empty()) return base::fail("missing --socket");
  if (o.owner.empty() || o.owner.size() > memfs::kMaxNameLength) return base::fail("bad --owner " + o.owner);
  return o;
}

// Acceptance is compared first, so past that test both results hold settings or both hold errors.
// Error texts must match exactly: rewording a message in the parser means rewording it in
// whatTheArgumentsSay.
base::Result<> compare(const std::vector<std::string_view>& args, const std::string& defaultOwner,
                       const base::Result<memfs::Options>& expected) {
  auto parsed = memfs::parseOptions(args, defaultOwner);
  if (parsed.has_value() != expected.has_value()) {
    return base::failf("parsed as %s, the arguments say %s", parsed ? describe(*parsed) : parsed.error().text,
                       expected ? describe(*expected) : expected.error().text);
  }
  if (!parsed) {
    if (parsed.error() != expected.error())
      return base::failf("refused with %q, the arguments say %q", parsed.error().text, expected.error().text);
    return {};
  }
  if (!sameOptions(*parsed, *expected))
    return base::failf("parsed as %s, the arguments say %s", describe(*parsed), describe(*expected));
  return {};
}

// Arguments made from settings in both spellings: parsed, they give back the settings.
base::Result<> checkGeneratedArguments(InputReader& in) {
  std::string defaultOwner = "owner" + in.text(in.byte() % 4);
  memfs::Options expected;
  expected.owner = defaultOwner;
  expected.socket = "@s";
  std::vector<std::string> args = {"--socket", "@s"};
  for (int count = in.byte() % 10; count > 0; count--) {
    uint8_t choice = in.byte();
    // One byte drives the whole step: its remainder by 12 names the option, its bits choose the
    // spelling and the flags added. For 44 the remainder is 8, --max-fids; bit 4 joins the value
    // with "=", bit 8 without 16 adds "--help", and bit 32 adds "--trace".
    std::string_view name = kValued[choice % kValued.size()];
    std::string value;
    if (name == "--max-data" || name == "--max-held") {
      // 32 bits leave room for the largest unit: shifted by 30 the number stays below 2^62. Unit 3
      // stands for no letter, and the leading zeros must not change the value.
      uint64_t n = in.u32();
      uint8_t unit = in.byte() % 4;
      value = std::string(in.byte() % 3, '0') + std::to_string(n);
      if (unit < 3) value += kUnits[unit].first;
      (name == "--max-data" ? expected.limits.maxData : expected.limits.maxHeld) =
          unit < 3 ? n << kUnits[unit].second : n;
    } else if (auto count = std::ranges::find(kCounts, name, &Count::name); count != std::end(kCounts)) {
      // The cap matches what a 32-bit draw can reach. For --max-connections this is 1 + draw %
      // 1048576, so both ends of the range can occur.
      uint64_t n = count->least + in.u32() % (std::min<uint64_t>(count->most, UINT32_MAX) - count->least + 1);
      value = std::string(in.byte() % 3, '0') + std::to_string(n);
      setCount(expected, name, n);
    } else if (std::ranges::find(kTimes, name) != std::end(kTimes)) {
      static constexpr std::pair<std::string_view, uint64_t> kSpellings[] = {
          {"ms", 1}, {"s", 1000}, {"", 1000}, {"m", 60'000}};
      auto [unit, scale] = kSpellings[in.byte() % std::size(kSpellings)];
      uint64_t n = in.u16() % 30000;  // 30,000 minutes are within the longest time
      value = std::to_string(n) + std::string(unit);
      setTime(expected, name, n * scale);
    } else if (name == "--msize") {
      uint32_t n = memfs::kMinMsize + in.u32() % (memfs::kMaxMsize - memfs::kMinMsize + 1);
      value = std::string(in.byte() % 3, '0') + std::to_string(n);
      expected.limits.msize = n;
    } else {
      value = in.text(in.byte() % 8);
      // An owner must be named; a socket must be given.
      if (value.empty() && name != "--seed") value = "v";
      (name == "--socket" ? expected.socket : name == "--seed" ? expected.seed : expected.owner) = value;
    }
    if (choice & 4) {
      args.push_back(std::string(name) + "=" + value);
    } else {
      args.push_back(std::string(name));
      args.push_back(value);
    }
    if (choice & 8) {
      args.push_back(choice & 16 ? "-h" : "--help");
      expected.help = true;
    }
    if (choice & 32) {
      args.push_back("--trace");
      expected.trace = true;
    }
    if (choice & 64) {
      args.push_back("--version");
      expected.version = true;
    }
  }
  // Made only once args is complete, since adding to the vector can move its strings and leave
  // earlier views dangling.
  std::vector<std::string_view> views(args.begin(), args.end());
  return compare(views, defaultOwner, expected);
}

}  // namespace

base::Result<> checkMemfsOptions(Input input) {
  InputReader in(input);
  uint8_t mode = in.byte();
  if (mode & 1) return checkGeneratedArguments(in);
  // The remaining seven bits give the length asked for, so a first byte of 6 asks for 3 bytes. A
  // first byte of 0 gives an empty default, which is refused unless --owner, help or version is
  // given.
  std::string defaultOwner = in.text(mode >> 1);
  std::vector<std::string_view> args = splitAtZeros(asText(in.rest()));
  return compare(args, defaultOwner, whatTheArgumentsSay(args, defaultOwner));
}

}  // namespace fuzz
