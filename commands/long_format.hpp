#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "commands/columns.hpp"
#include "commands/date_column.hpp"
#include "commands/stdio.hpp"
#include "ninep/dir.hpp"

// The long-format line of a directory entry: mode, owner, group, length, date and name.
namespace commands {

// The ten-character mode column: d or -, then rwx for owner, group and others.
std::string modeString(uint32_t mode);

// Writes long-format lines to standard output, each through a formatter of its own, so that no two
// entries are aligned with each other. Keeps its buffers, and the last date column it converted,
// from one line to the next.
class LongFormat {
 public:
  // The formatted line of an entry (one line per newline inside its fields).
  const std::string& format(const ninep::DirView& d);
  const std::string& format(const ninep::DirEntry& d) { return format(ninep::viewOf(d)); }
  // Formats an entry and writes it to standard output at once.
  base::Result<> printDir(const ninep::DirView& d) { return writeStdout(format(d)); }
  base::Result<> printDir(const ninep::DirEntry& d) { return printDir(ninep::viewOf(d)); }

 private:
  ColumnFormatter formatter_;
  DateColumns dates_;
  std::string text_;
  std::string out_;
};

// Writes one entry's long-format line to standard output.
base::Result<> printDir(const ninep::DirEntry& d);

}  // namespace commands
