#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tools/memfs/limits.hpp"

namespace memfs {

// What the command line asks for.
struct Options {
  std::string socket;  // a file-system path, or "@name" in the abstract namespace
  std::string seed;    // the local directory to copy into the tree; empty for an empty tree
  std::string owner;   // the owner of the root and of every seeded file
  Limits limits;
  bool trace = false;  // each request and reply to standard error
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name: "--name value" or "--name=value" for every option
// but --trace, --help (or -h) and --version, which take none. A number of bytes may end in K, M or
// G, which multiply it by 2^10, 2^20 or 2^30; a time is a number of seconds, or of milliseconds,
// seconds or minutes with ms, s or m after it, 0 for no deadline. The owner defaults to defaultOwner.
// With --help or --version nothing need be given, though every argument must still be sound. Fails
// with a text that names the offending argument: an unknown option, one without its value, a bad
// value, or a word where an option belongs.
base::Result<Options> parseOptions(std::span<const std::string_view> args, std::string defaultOwner);

// The synopsis, shown after an error in the arguments: "usage: quarn-memfs --socket PATH ...",
// over a few lines, the last without a newline.
std::string usageText();

// What --help prints: the synopsis, then every option with what it does, the unit of its value and
// its default, each from the same table the parser reads, and the forms a number of bytes and a
// time take.
std::string helpText();

}  // namespace memfs
