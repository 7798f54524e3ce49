// The libFuzzer entry point of every fuzz target. QUARN_FUZZ_TARGET names the target, one of
// fuzz::kTargets; with QUARN_FUZZ_LIST set instead, the program prints their names, one a line, and
// exits. A check that fails aborts, so that the fuzzer keeps the input as a finding.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/checks/checks.hpp"

namespace {

const fuzz::Target* chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("QUARN_FUZZ_LIST")) {
    for (const fuzz::Target& t : fuzz::kTargets) std::printf("%.*s\n", int(t.name.size()), t.name.data());
    std::exit(0);
  }
  const char* name = std::getenv("QUARN_FUZZ_TARGET");
  for (const fuzz::Target& t : fuzz::kTargets)
    if (name && t.name == name) chosen = &t;
  if (!chosen) {
    std::fprintf(stderr, "QUARN_FUZZ_TARGET must name a fuzz target; QUARN_FUZZ_LIST=1 lists them\n");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto checked = chosen->check(fuzz::Input(data, size));
  if (!checked) {
    std::fprintf(stderr, "check failed: %s\n", checked.error().text.c_str());
    std::abort();
  }
  return 0;
}
