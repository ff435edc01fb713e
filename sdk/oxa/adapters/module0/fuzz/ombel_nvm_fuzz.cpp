// Fuzz target for 1G NVM contents: the part-number readers, the protected
// block walk and the version record over a fuzzed image, given as image
// argument and as the EEPROM of a simulated 1G controller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module0/fuzz/ombel_fuzz_clock.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_nvm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ombel_fuzz::Clock clock;
  const ombel_fuzz::CheckResult result = ombel_fuzz::CheckNvmImage(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "1G NVM check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
