// Fuzz target for the firmware's replies to the 10G host-interface flash
// requests: reply patches, decoded from the input, change the replies that
// flash reads, writes and erases of a simulated Mendo adapter take.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_flash_hi_check.h"
#include "sdk/oxa/adapters/module3/tests/varn_module_rig.cpp"

namespace {

varn_flash_hi_fuzz::Rig& TheRig() {
  static varn_flash_hi_fuzz::Rig rig;
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_flash_hi_fuzz::Result result = varn_flash_hi_fuzz::CheckFlashHi(TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "10G host-interface flash check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
