// Fuzz target for firmware replies to the 100G control-queue engine: the
// simulated firmware's answer rules, decoded from the input, change the
// replies to read-only commands sent through the admin queue of an open
// adapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_controlq_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norl_controlq_fuzz::CheckResult result =
      norl_controlq_fuzz::CheckControlQueue(norl_rx_fuzz::ThePort(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G control queue check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
