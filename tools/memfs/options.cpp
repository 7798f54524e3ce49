/*
 * Turns the command line into an Options, stopping at the first argument it cannot use. The loop
 * in parseOptions splits an argument into name and value, finds the name in kValued and lets that
 * entry's setter store the value. Numeric setters chain two steps: numberFrom, bytesFrom or
 * timeFrom yields a Result, and assign stores it or passes its error on. Checks that need the
 * whole command line wait until the loop is done.
 */
#include "tools/memfs/options.hpp"

#include <charconv>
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

// Sets one option's value.
using Setter = base::Result<> (*)(Options& o, std::string_view name, std::string_view value);

// On an error the field keeps its value. The cast converts to the field's own type, so the range a
// parser accepts has to fit it.
template <class T, class Parse>
base::Result<> assign(T& field, Parse&& parsed) {
  if (!parsed) return parsed.error();
  field = T(*parsed);
  return {};
}

struct Valued {
  std::string_view name;
  Setter set;
};

// The lambdas capture nothing, which lets them convert to plain Setter pointers in a constant
// table. A new option with a value needs only an entry here.
constexpr Valued kValued[] = {
    {"--socket",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       // An empty path is stored as it is; parseOptions refuses it after the loop.
       o.socket = v;
       return {};
     }},
    {"--seed",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       o.seed = v;
       return {};
     }},
    {"--owner",
     [](Options& o, std::string_view, std::string_view v) -> base::Result<> {
       o.owner = v;
       return {};
     }},
    {"--msize",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.msize, numberFrom(n, v, kMinMsize, kMaxMsize));
     }},
    {"--max-data", [](Options& o, std::string_view n,
                      std::string_view v) { return assign(o.limits.maxData, bytesFrom(n, v)); }},
    {"--max-nodes",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxNodes, numberFrom(n, v, 1, UINT64_MAX));
     }},
    {"--max-held", [](Options& o, std::string_view n,
                      std::string_view v) { return assign(o.limits.maxHeld, bytesFrom(n, v)); }},
    {"--max-connections",
     [](Options& o, std::string_view n, std::string_view v) {
       return assign(o.limits.maxConnections, numberFrom(n, v, 1, 1 << 20));
     }},
    {"--max-fids",
     [](Options& o, std::string_view n, std::string_view v) {
       // The 1 is widened first because shifting an int by 32 is undefined.
       return assign(o.limits.maxFids, numberFrom(n, v, 1, uint64_t(1) << 32));
     }},
    {"--version-timeout", [](Options& o, std::string_view n,
                             std::string_view v) { return assign(o.limits.versionTimeout, timeFrom(n, v)); }},
    {"--idle-timeout", [](Options& o, std::string_view n,
                          std::string_view v) { return assign(o.limits.idleTimeout, timeFrom(n, v)); }},
    {"--message-timeout", [](Options& o, std::string_view n,
                             std::string_view v) { return assign(o.limits.messageTimeout, timeFrom(n, v)); }},
};

}  // namespace

base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner) {
  Options o;
  // Set before the loop so that --owner replaces it. Setters overwrite, so the last of several
  // equal options wins.
  o.owner = std::move(defaultOwner);
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    // Parsing goes on after --help, so a bad argument later on still fails.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    // Only the bare form matches; "--trace=1" ends as an unknown option, since kValued has no such
    // name.
    if (arg == "--trace") {
      o.trace = true;
      continue;
    }
    std::string_view name = arg, value;
    bool inlineValue = false;
    // Only the first '=' splits, so "--socket=/tmp/a=b" has the value "/tmp/a=b".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      // A flag rather than a test for an empty value: "--seed=" gives an empty value and must not
      // take the next argument.
      inlineValue = true;
    }
    const Valued* option = nullptr;
    for (const Valued& v : kValued)
      if (v.name == name) option = &v;
    if (!option) return failf("unknown option %s", arg);
    if (!inlineValue) {
      if (i + 1 == args.size()) return failf("option %s needs a value", name);
      // Moving i on keeps the loop from reading the value as an option.
      value = args[++i];
    }
    if (auto set = option->set(o, name, value); !set) return set.error();
  }
  // Comes before the checks below so that --help works without --socket.
  if (o.help) return o;
  if (o.socket.empty()) return fail("missing --socket");
  // Covers defaultOwner as well as a name given with --owner.
  if (o.owner.empty() || o.owner.size() > kMaxNameLength) return failf("bad --owner %s", o.owner);
  return o;
}

}  // namespace memfs
