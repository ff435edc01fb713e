// Fuzz target for the Mendo parts' check of an update image against the
// device, on a simulated adapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_update_image_check.h"
#include "sdk/oxa/adapters/module3/tests/varn_module_rig.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_update_fuzz::Result result = varn_update_fuzz::CheckUpdateImage(varn_update_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "10G update image check failed: %s (status 0x%08X)\n", result.failure,
                 static_cast<unsigned>(result.status));
    std::abort();
  }
  return 0;
}
