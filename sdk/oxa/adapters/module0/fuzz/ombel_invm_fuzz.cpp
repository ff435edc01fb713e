// Fuzz target for the iNVM of flashless Pembrix and Zorpa parts: 64 fuzzed
// dwords as the iNVM records, through the word walk, the version search and
// the flashless word map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module0/fuzz/ombel_fuzz_clock.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_invm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ombel_fuzz::Clock clock;
  const ombel_invm_fuzz::CheckResult result = ombel_invm_fuzz::CheckInvmRecords(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "iNVM check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
