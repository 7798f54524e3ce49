/*
 * Shows operands in order, statting each to choose between printing its own entry and reading it
 * as a directory. Entries go out as they are printed, so a failure on a later operand leaves the
 * earlier output standing.
 */
#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/entry_printer.hpp"

// Listing directories and showing entries.
namespace commands {

using base::Result;
using mount::DirView;

Result<> cmdLs(mount::Mount& m, const LsOptions& options, std::span<const std::string_view> paths) {
  static constexpr std::string_view kRoot[] = {"/"};
  if (paths.empty()) paths = kRoot;

  EntryPrinter printer(options.longFormat ? EntryPrinter::kLongFormat : EntryPrinter::kName);
  for (std::string_view path : paths) {
    auto entry = mount::statPath(m, path);
    if (!entry) return base::failf("stat %s: %v", path, entry.error());
    if (options.directoryItself || !(entry->mode & mount::kDirBit)) {
      if (auto w = printer.printDir(mount::viewOf(*entry)); !w) return w;
      continue;
    }
    auto dir = mount::openPath(m, path, mount::kOread);
    if (!dir) return base::failf("open %s: %v", path, dir.error());
    // The handle is clunked before the result is tested, so a failed read gives it back too, and
    // shows none of that directory's entries.
    auto entries = mount::readDirectory(*dir, options.directoryLimit);
    (void)mount::clunkHandle(*dir);
    if (!entries) return base::failf("dirread %s: %v", path, entries.error());
    for (const DirView& d : *entries)
      if (auto w = printer.printDir(d); !w) return w;
  }
  return {};
}

}  // namespace commands
