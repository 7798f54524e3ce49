/*
 * Hands cli::run a compile-time description of the build that sets acceptsNoauth to true.
 */
#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  static constexpr cli::Program kProgram{
      .name = "vorn",
      .usageLine = "usage: vorn [-a addr] [-n] cmd args...",
      .acceptsNoauth = true,
  };
  return cli::run(kProgram, argc, argv);
}
