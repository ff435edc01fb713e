// Fuzz target for the 10G receive path: the write-back descriptors the
// simulated controller writes for frames arriving at the port are altered
// as the input says before they reach host memory, and queue 0 of an open,
// started adapter receives them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_rx_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_rx_fuzz::CheckResult result = varn_rx_fuzz::CheckReceive(varn_rx_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "10G receive check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
