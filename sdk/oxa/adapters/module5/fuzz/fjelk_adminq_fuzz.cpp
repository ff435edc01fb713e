// Fuzz target for firmware answers: faults, altered write-backs and invented
// events reach the 40G admin-queue engine through the simulated firmware.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_adminq_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FjelkAdminqCheckResult result = CheckFjelkAdminq(TheAdminqRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G admin queue check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
