// Fuzz target: the column formatter of the long-format line.
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::runCheck(fuzz::checkColumns, data, size);
}
