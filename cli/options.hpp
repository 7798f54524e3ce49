#pragma once

#include <string>
#include <string_view>

namespace cli {

// The settings of one run: the build's program name and the global flags, set once before dispatch.
struct Options {
  std::string_view programName = "quarn-vorn";
  std::string_view usageLine = "usage: quarn-vorn [-a addr] cmd args...";
  std::string addr;     // -a: the server's socket path; empty when not given
  bool noauth = false;  // -n of the earlier build: accepted, with no effect
};

// The one set of options of this process.
Options& options();

}  // namespace cli
