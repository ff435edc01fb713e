// Fuzz target for the driver file's version information and the network
// adapter's registry values, set from the input on a simulated machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/src/winnt_wdm/library/fuzz/driver_info_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A version mismatch is reported on standard output: only the checks matter here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const driver_info_check::Result result = CheckDriverInfo(driver_info_check::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "driver information check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
