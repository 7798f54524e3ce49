#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "commands/long_format.hpp"
#include "commands/stdio.hpp"
#include "mount/files.hpp"

namespace commands {

// The one way an entry is shown, by stat and by ls alike: on standard output, in one write as soon
// as it is given, as its long-format line or as its name and a newline. Keeps its buffers, and
// those of the long format, from one entry to the next. Inline, for a listing shows its entries in
// one loop that this then folds into.
class EntryPrinter {
 public:
  enum Form { kName, kLongFormat };
  explicit EntryPrinter(Form form) : form_(form) {}

  // Writes the entry as the printer's form shows it.
  base::Result<> printDir(const mount::DirView& d) {
    return writeStdout(form_ == kLongFormat ? long_.format(d) : nameLine(d));
  }

 private:
  // The name and a newline, valid until the next.
  std::string_view nameLine(const mount::DirView& d) {
    line_.resize(d.name.size() + 1);
    d.name.copy(line_.data(), d.name.size());
    line_.back() = '\n';
    return line_;
  }

  Form form_;
  LongFormat long_;
  std::string line_;
};

}  // namespace commands
