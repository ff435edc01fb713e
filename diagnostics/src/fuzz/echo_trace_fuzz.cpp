// Fuzz target for the pulse/echo cable test's trace analysis and vote
// (echo_trace_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/src/fuzz/echo_trace_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const echo_trace_fuzz::Result result = echo_trace_fuzz::CheckTrace(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "echo trace check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
