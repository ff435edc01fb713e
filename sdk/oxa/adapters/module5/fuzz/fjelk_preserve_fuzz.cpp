// Fuzz target for NVM images handed to the 40G preservation routines (MAC
// carrying, protected blocks, PF allocation, feature list, preserved-fields
// area) on simulated adapters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_preserve_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FjelkPreserveCheckResult result = CheckFjelkPreserve(fjelk_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G preservation check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
