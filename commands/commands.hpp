#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "mount/files.hpp"

// The command handlers. Each is given the run's attached Mount, does its one job through the file
// API and returns. A failure comes back as the one line to show, without the program's prefix: the
// run ends with it, and handles still live at that moment are left as they are.
namespace commands {

// The options of ls.
struct LsOptions {
  bool directoryItself = false;  // -d: show the operands' own entries
  bool longFormat = false;       // -l: long-format lines instead of names
  // The most record data gathered for one directory.
  uint64_t directoryLimit = mount::kMaxDirectoryBytes;
};

base::Result<> cmdRead(mount::Mount& m, std::string_view path);
base::Result<> cmdWrite(mount::Mount& m, std::string_view path);
base::Result<> cmdRdwr(mount::Mount& m, std::string_view path);
base::Result<> cmdStat(mount::Mount& m, std::string_view path);
base::Result<> cmdCreate(mount::Mount& m, std::string_view path);
base::Result<> cmdMkdir(mount::Mount& m, std::string_view path);
base::Result<> cmdRemove(mount::Mount& m, std::string_view path);
// Lists each path in turn, "/" when none is given.
base::Result<> cmdLs(mount::Mount& m, const LsOptions& options, std::span<const std::string_view> paths);

}  // namespace commands
