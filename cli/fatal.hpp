#pragma once

#include <string_view>

#include "base/format.hpp"

namespace cli {

// Ends the process with a status. Every exit of fatalf and usage goes through it, so that a build
// that runs commands inside a harness can link a version that unwinds back to the harness instead.
[[noreturn]] void exitProgram(int status);

// Writes the whole text to standard error in one write.
void writeStderr(std::string_view text);

// Writes the program's prefix, the message and a newline to standard error, then exits with status 1.
[[noreturn]] void fatalMessage(std::string_view message);

// The diagnostic routine: the prefix, the formatted message and a newline, then exit status 1.
template <class... A>
[[noreturn]] void fatalf(base::ConstFormat format, const A&... args) {
  fatalMessage(base::formatf(format, {base::FormatArg(args)...}));
}

}  // namespace cli
