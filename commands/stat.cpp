/*
 * Stats one path and prints the same line that ls -d -l gives for it.
 */
#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/entry_printer.hpp"

namespace commands {

base::Result<> cmdStat(mount::Mount& m, std::string_view path) {
  auto entry = mount::statPath(m, path);
  if (!entry) return base::failf("stat %s: %v", path, entry.error());
  // A failed write returns its own text, without the "stat" prefix.
  return EntryPrinter(EntryPrinter::kLongFormat).printDir(mount::viewOf(*entry));
}

}  // namespace commands
