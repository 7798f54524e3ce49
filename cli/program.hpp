#pragma once

#include <cstdint>
#include <string_view>

#include "mount/files.hpp"

namespace cli {

// What sets one build of the program apart: its name in texts, its first usage line, whether it
// accepts the ignored -n flag, and the most record data ls gathers for one directory (a test build
// sets a small limit, which a test reaches without streaming a gibibyte).
struct Program {
  std::string_view name;
  std::string_view usageLine;
  bool acceptsNoauth = false;
  uint64_t directoryLimit = mount::kMaxDirectoryBytes;
};

// The exit status of every failure of the run but an error in the options of ls.
inline constexpr int kFailureStatus = 1;

}  // namespace cli
