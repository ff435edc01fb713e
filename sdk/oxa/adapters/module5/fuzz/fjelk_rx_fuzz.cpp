// Fuzz target for the 40G receive path: the write-back descriptors the
// simulated controller writes for frames arriving at the port are altered
// as the input says before they reach host memory, and queue 0 of an open,
// started adapter receives them (16- and 32-byte forms, LLDP frames among them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_rx_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fjelk_rx_fuzz::CheckResult result = fjelk_rx_fuzz::CheckReceive(fjelk_rx_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G receive check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
