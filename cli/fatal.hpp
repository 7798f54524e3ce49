#pragma once

#include <string_view>

#include "base/format.hpp"
#include "cli/program.hpp"

namespace cli {

// Writes the whole text to standard error in one write.
void writeStderr(std::string_view text);

// Writes the program's prefix, the message and a newline to standard error; returns the exit
// status that the run ends with, kFailureStatus.
[[nodiscard]] int fatalMessage(const Program& program, std::string_view message);

// The diagnostic of a run that ran out of memory where it could not say so as an error value:
// the prefix and "cannot allocate memory", written without allocating; returns kFailureStatus.
[[nodiscard]] int fatalOutOfMemory(const Program& program);

// The diagnostic routine: the prefix, the formatted message and a newline; returns the exit status
// that the run ends with, kFailureStatus. Nothing of the run happens after it.
template <class... A>
[[nodiscard]] int fatalf(const Program& program, base::ConstFormat format, const A&... args) {
  return fatalMessage(program, base::formatf(format, {base::FormatArg(args)...}));
}

}  // namespace cli
