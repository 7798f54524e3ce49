// Fuzz target: the message decoder and its decode, encode, decode round trip.
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::runCheck(fuzz::checkMessage, data, size);
}
