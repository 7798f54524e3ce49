#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tools/memfs/file_data.hpp"
#include "tools/memfs/session.hpp"

namespace memfs {

// The largest msize the --msize option accepts; the smallest is the session's kMinMsize.
inline constexpr uint32_t kMaxMsize = 1u << 24;

inline constexpr std::string_view kUsage =
    "usage: quarn-memfs --socket PATH [--seed DIR] [--msize N] [--max-data BYTES] [--owner NAME]";

// What the command line asks for.
struct Options {
  std::string socket;  // a file-system path, or "@name" in the abstract namespace
  std::string seed;    // the local directory to copy into the tree; empty for an empty tree
  uint32_t msize = kDefaultMsize;
  uint64_t maxData = kDefaultMaxData;  // the file data the tree may hold, all files together
  std::string owner;                   // the owner of the root and of every seeded file
  bool help = false;
};

// Parses the arguments after the program name: "--name value" or "--name=value" for --socket,
// --seed, --msize, --max-data and --owner, and --help. --max-data takes a number of bytes, which a K,
// M or G after it multiplies by 2^10, 2^20 or 2^30. The owner defaults to defaultOwner. Fails with a
// text that names the offending argument.
base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner);

}  // namespace memfs
