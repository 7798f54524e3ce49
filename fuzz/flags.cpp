// Fuzz target: the command line's flag parser.
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::runCheck(fuzz::checkFlags, data, size);
}
