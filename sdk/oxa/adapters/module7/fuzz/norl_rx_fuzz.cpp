// Fuzz target for the 100G receive path: the write-back descriptors the
// simulated controller writes for frames arriving at the port are altered
// as the input says before they reach host memory, and queue 0 of an open,
// started adapter receives them (16- and 32-byte forms).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_rx_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norl_rx_fuzz::CheckResult result = norl_rx_fuzz::CheckReceive(norl_rx_fuzz::ThePort(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G receive check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
