// Fuzz target for the signal quality's logarithms: every double as a bit
// pattern of the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/src/fuzz/ieee_log_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ieee_log_check::Result result = ieee_log_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "logarithm check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
