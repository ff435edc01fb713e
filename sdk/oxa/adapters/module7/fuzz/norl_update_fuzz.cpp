// Fuzz target for images given to a 100G update: the PFA checksum of the
// image and the image validation, on a simulated 100G adapter with firmware.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_fuzz_rig.h"
#include "sdk/oxa/adapters/module7/fuzz/norl_update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static norl_fuzz::Rig rig(norl_fuzz::RigKind::kFirmware);
  const NorlUpdateCheckResult result = CheckNorlUpdateImage(rig.handle(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G update image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
