// Fuzz target for images given to a 40G update: the validation, the
// adaptive-NVM test, the update type and the comparison with the device, on
// simulated adapters of both classes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FjelkUpdateCheckResult result = CheckFjelkUpdate(fjelk_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G update image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
