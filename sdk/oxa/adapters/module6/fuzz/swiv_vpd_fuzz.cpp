// Fuzz target for the switch family's VPD walk: the VPD contents come from
// the device and are outside input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module6/fuzz/swiv_vpd_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const swiv_fuzz::SwivVpdCheckResult result = swiv_fuzz::CheckSwivVpd(swiv_fuzz::SwivVpdRigOnce(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "VPD walk check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
