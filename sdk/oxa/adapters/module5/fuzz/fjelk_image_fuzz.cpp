// Fuzz target for NVM image files (the integrity tool's DEBUG_FILE input)
// through the 40G module's image routines on simulated adapters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FjelkImageCheckResult result = CheckFjelkImage(fjelk_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
