#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tools/memfs/session.hpp"

namespace memfs {

// The largest msize the --msize option accepts; the smallest is the session's kMinMsize.
inline constexpr uint32_t kMaxMsize = 1u << 24;

inline constexpr std::string_view kUsage =
    "usage: quarn-memfs --socket PATH [--seed DIR] [--msize N] [--owner NAME]";

// What the command line asks for.
struct Options {
  std::string socket;  // a file-system path, or "@name" in the abstract namespace
  std::string seed;    // the local directory to copy into the tree; empty for an empty tree
  uint32_t msize = kDefaultMsize;
  std::string owner;  // the owner of the root and of every seeded file
  bool help = false;
};

// Parses the arguments after the program name: "--name value" or "--name=value" for --socket,
// --seed, --msize and --owner, and --help. The owner defaults to defaultOwner. Fails with a text that
// names the offending argument.
base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner);

}  // namespace memfs
