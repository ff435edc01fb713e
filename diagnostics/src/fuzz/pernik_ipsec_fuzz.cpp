// Fuzz target for the 10/100 IP security test's record parser
// (pernik_ipsec_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/src/fuzz/pernik_ipsec_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pernik_ipsec_fuzz::Result result = pernik_ipsec_fuzz::CheckRecords(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "IP security record check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
