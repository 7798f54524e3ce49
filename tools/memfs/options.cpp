#include "tools/memfs/options.hpp"

#include <charconv>
#include <utility>

#include "tools/memfs/tree.hpp"

namespace memfs {

using base::fail;

namespace {

base::Result<uint32_t> msizeFrom(std::string_view text) {
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size() || n < kMinMsize || n > kMaxMsize)
    return fail("bad --msize " + std::string(text) + ": want a number from " + std::to_string(kMinMsize) +
                " to " + std::to_string(kMaxMsize));
  return n;
}

// The unit letters a --max-data number may end in, with the power of two each stands for.
constexpr std::pair<char, int> kByteUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}};

base::Result<uint64_t> bytesFrom(std::string_view text) {
  int shift = 0;
  for (auto [letter, power] : kByteUnits)
    if (text.ends_with(letter)) shift = power;
  std::string_view digits = shift ? text.substr(0, text.size() - 1) : text;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      n > (~uint64_t(0) >> shift))
    return fail("bad --max-data " + std::string(text) +
                ": want a number of bytes, with K, M or G after it or not");
  return n << shift;
}

}  // namespace

base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner) {
  Options o;
  o.owner = std::move(defaultOwner);
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string_view name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (name != "--socket" && name != "--seed" && name != "--msize" && name != "--max-data" &&
        name != "--owner")
      return fail("unknown option " + std::string(arg));
    if (!inlineValue) {
      if (i + 1 == args.size()) return fail("option " + std::string(name) + " needs a value");
      value = args[++i];
    }
    if (name == "--socket") {
      o.socket = value;
    } else if (name == "--seed") {
      o.seed = value;
    } else if (name == "--msize") {
      auto n = msizeFrom(value);
      if (!n) return std::unexpected(n.error());
      o.msize = *n;
    } else if (name == "--max-data") {
      auto n = bytesFrom(value);
      if (!n) return std::unexpected(n.error());
      o.maxData = *n;
    } else {
      o.owner = value;
    }
  }
  if (o.help) return o;
  if (o.socket.empty()) return fail("missing --socket");
  if (o.owner.empty() || o.owner.size() > kMaxNameLength) return fail("bad --owner " + o.owner);
  return o;
}

}  // namespace memfs
