// quarn-vorn whose ls gathers at most kSmallDirectoryLimit bytes of records for a directory, not
// 1 GiB, so that a test of the limit need not stream a gibibyte.
#include "cli/dispatch.hpp"
#include "tests/e2e/small_directory_limit.hpp"

int main(int argc, char** argv) {
  static constexpr cli::Program kProgram{
      .name = "quarn-vorn",
      .usageLine = "usage: quarn-vorn [-a addr] cmd args...",
      .acceptsNoauth = false,
      .directoryLimit = kSmallDirectoryLimit,
  };
  return cli::run(kProgram, argc, argv);
}
