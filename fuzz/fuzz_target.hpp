#pragma once

#include <cstdio>
#include <cstdlib>

#include "fuzz/checks/checks.hpp"

// The body of a libFuzzer entry point: runs a check on the input and aborts when it fails, so that
// the fuzzer keeps the input as a finding.
namespace fuzz {

inline int runCheck(base::Result<> (*check)(Input), const uint8_t* data, std::size_t size) {
  auto checked = check(Input(data, size));
  if (!checked) {
    std::fprintf(stderr, "check failed: %s\n", checked.error().text.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace fuzz
