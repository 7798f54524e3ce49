/*
 * Looks the path up through statPath and hands its entry to printDir, whose outcome becomes the
 * command's.
 */
#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"

namespace commands {

base::Result<> cmdStat(mount::Mount& m, std::string_view path) {
  auto entry = mount::statPath(m, path);
  if (!entry) return base::failf("stat %s: %v", path, entry.error());
  return printDir(*entry);
}

}  // namespace commands
