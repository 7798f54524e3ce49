/*
 * Hands cli::run a compile-time description of the build that sets acceptsNoauth to false.
 */
#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  static constexpr cli::Program kProgram{
      .name = "quarn-vorn",
      .usageLine = "usage: quarn-vorn [-a addr] cmd args...",
      .acceptsNoauth = false,
  };
  return cli::run(kProgram, argc, argv);
}
