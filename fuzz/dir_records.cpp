// Fuzz target: the stat record decoder and the directory unpacking.
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::runCheck(fuzz::checkDirRecords, data, size);
}
