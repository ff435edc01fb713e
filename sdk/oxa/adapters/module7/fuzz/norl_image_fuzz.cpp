// Fuzz target for NVM images (the integrity tool's DEBUG_FILE input and the
// 100G module's image operations) on a simulated 100G adapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_fuzz_rig.h"
#include "sdk/oxa/adapters/module7/fuzz/norl_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NorlImageCheckResult result = CheckNorlImage(norl_fuzz::TheRig().handle(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
