// Fuzz target for completion-queue polls of engine-written entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/skarv_cq_poll_check.h"

// Runs one input through CheckSkarvCqPoll and aborts on a reported failure, so the fuzzer keeps
// that input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SkarvCqPollCheckResult result = CheckSkarvCqPoll(data, size);
  // Refused entries leave failure null, so they pass.
  if (result.failure != nullptr) {
    std::fprintf(stderr, "CQ poll check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
