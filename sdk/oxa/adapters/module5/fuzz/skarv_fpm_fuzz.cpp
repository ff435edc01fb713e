// Fuzz target for the RDMA control path's FPM buffers: query parse, count
// choice and commit parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/skarv_fpm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SkarvFpmCheckResult result = CheckSkarvFpm(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "FPM buffer check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
