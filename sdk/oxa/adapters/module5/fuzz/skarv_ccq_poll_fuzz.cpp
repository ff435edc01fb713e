// Fuzz target for control completion entries the engine writes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/skarv_ccq_poll_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SkarvCcqPollCheckResult result = CheckSkarvCcqPoll(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "CCQ poll check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
