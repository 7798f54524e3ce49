#pragma once

#include <string_view>

#include "commands/columns.hpp"
#include "commands/date_column.hpp"
#include "mount/files.hpp"

// The long-format line of a directory entry: mode, owner, group, length, date and name.
namespace commands {

// Makes long-format lines, each through the column formatter on its own, so that no two entries
// are aligned with each other. The mode column is ten characters: d or -, then rwx for owner, group
// and others; every other bit of the mode shows nowhere. Keeps its buffers, and the last date column
// it converted, from one line to the next.
class LongFormat {
 public:
  // The formatted line of an entry (one line per newline inside its fields), valid until the next.
  std::string_view format(const mount::DirView& d);

 private:
  ColumnFormatter formatter_;
  DateColumns dates_;
};

}  // namespace commands
