/*
 * Keeps the process's settings in a function-local static, built on first call.
 */
#include "cli/options.hpp"

namespace cli {

Options& options() {
  static Options parsed;
  return parsed;
}

}  // namespace cli
