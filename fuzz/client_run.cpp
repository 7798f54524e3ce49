// Fuzz target: a whole command of the client against an arbitrary reply stream.
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::runCheck(fuzz::checkClientRun, data, size);
}
