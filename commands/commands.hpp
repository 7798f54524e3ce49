#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "mount/mount.hpp"

// The command handlers. Each reaches its server through the dialer once, does its one job and
// returns. A failure comes back as the one line to show, without the program's prefix: the run ends
// with it, and handles still live at that moment are left as they are.
namespace commands {

// How a command reaches its server: returns the attached Mount, or the diagnostic of the failure.
using Dialer = std::function<base::Result<std::unique_ptr<mount::Mount>>()>;

// The options of ls.
struct LsOptions {
  bool directoryItself = false;  // -d: show the operands' own entries
  bool longFormat = false;       // -l: long-format lines instead of names
};

base::Result<> cmdRead(const Dialer& dial, std::string_view path);
base::Result<> cmdWrite(const Dialer& dial, std::string_view path);
base::Result<> cmdRdwr(const Dialer& dial, std::string_view path);
base::Result<> cmdStat(const Dialer& dial, std::string_view path);
base::Result<> cmdCreate(const Dialer& dial, std::string_view path);
base::Result<> cmdMkdir(const Dialer& dial, std::string_view path);
base::Result<> cmdRemove(const Dialer& dial, std::string_view path);
// Lists each path in turn, "/" when none is given.
base::Result<> cmdLs(const Dialer& dial, const LsOptions& options, std::span<const std::string_view> paths);

}  // namespace commands
