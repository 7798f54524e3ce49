#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tools/memfs/limits.hpp"

namespace memfs {

inline constexpr std::string_view kUsage =
    "usage: quarn-memfs --socket PATH [--seed DIR] [--msize N] [--max-data BYTES] [--owner NAME]\n"
    "                   [--max-nodes N] [--max-held BYTES] [--max-connections N] [--max-fids N]\n"
    "                   [--version-timeout TIME] [--idle-timeout TIME] [--message-timeout TIME] [--trace]";

// What the command line asks for.
struct Options {
  std::string socket;  // a file-system path, or "@name" in the abstract namespace
  std::string seed;    // the local directory to copy into the tree; empty for an empty tree
  std::string owner;   // the owner of the root and of every seeded file
  Limits limits;
  bool trace = false;  // each request and reply to standard error
  bool help = false;
};

// Parses the arguments after the program name: "--name value" or "--name=value" for every option
// but --trace and --help, which take none. A number of bytes may end in K, M or G, which multiply it
// by 2^10, 2^20 or 2^30; a time is a number of seconds, or of milliseconds, seconds or minutes with
// ms, s or m after it, 0 for no deadline. The owner defaults to defaultOwner. Fails with a text that
// names the offending argument.
base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner);

}  // namespace memfs
