#include <string>

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "commands/stdio.hpp"

// Listing directories and showing entries.
namespace commands {

using base::Result;
using mount::DirView;

namespace {

// Shows entries one write at a time: a long-format line under -l, else the name and a newline.
class EntryPrinter {
 public:
  explicit EntryPrinter(bool longFormat) : longFormat_(longFormat) {}
  Result<> show(const DirView& d) { return writeStdout(longFormat_ ? long_.format(d) : nameLine(d)); }

 private:
  // The name and a newline, valid until the next.
  std::string_view nameLine(const DirView& d) {
    line_.resize(d.name.size() + 1);
    d.name.copy(line_.data(), d.name.size());
    line_.back() = '\n';
    return line_;
  }

  bool longFormat_;
  LongFormat long_;
  std::string line_;
};

}  // namespace

Result<> cmdLs(mount::Mount& m, const LsOptions& options, std::span<const std::string_view> paths) {
  static constexpr std::string_view kRoot[] = {"/"};
  if (paths.empty()) paths = kRoot;

  EntryPrinter printer(options.longFormat);
  for (std::string_view path : paths) {
    auto entry = mount::statPath(m, path);
    if (!entry) return base::failf("stat %s: %v", path, entry.error());
    if (options.directoryItself || !(entry->mode & mount::kDirBit)) {
      if (auto w = printer.show(mount::viewOf(*entry)); !w) return w;
      continue;
    }
    auto dir = mount::openPath(m, path, mount::kOread);
    if (!dir) return base::failf("open %s: %v", path, dir.error());
    auto entries = mount::readDirectory(*dir, options.directoryLimit);
    (void)mount::clunkHandle(*dir);
    if (!entries) return base::failf("dirread %s: %v", path, entries.error());
    for (const DirView& d : *entries)
      if (auto w = printer.show(d); !w) return w;
  }
  return {};
}

}  // namespace commands
